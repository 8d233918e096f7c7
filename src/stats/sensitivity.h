// Seed sensitivity: rho, the distance within which the next run of seed-weight matches is
// expected, and delta, the diagonal drift of indels over that distance, both quantiles at the
// tolerance alpha. Computed once before loading; read-only afterwards.
#pragma once

#include <cstdint>

#include "base/memory.h"

namespace zelk {

inline std::int64_t rho = 0;
inline std::int64_t delta = 0;
inline std::int64_t gv_chain_window = 0;   // rho + delta + 1

double power_real(double x, std::int64_t a);
// rho for runs of k matches at match rate p; ends the run when rho would pass 500000 columns.
std::int64_t waiting_time_distrib_2(std::int64_t k, double p, double alpha);
// 2n + 1 probabilities; entry n + d is the chance of a diagonal shift of d after n columns.
owned<double[]> randomwalk_probability_of_pos3(std::int64_t n, double x);
std::int64_t compute_delta(std::int64_t rho_value, double x, double alpha);

}  // namespace zelk
