// The run reports on standard error after the alignments: the inputs and scoring parameters,
// then the statistical parameters, the strands' counters and CPU times, the elapsed time.
#pragma once

#include <cstdint>

namespace zelk {

inline std::int64_t gv_elapsed_seconds = 0;

void print_parameters();
void print_cost_matrix();
void print_statistics();

}  // namespace zelk
