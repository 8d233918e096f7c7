// The 32 x 32 substitution matrix over nucleotide codes, indexed [left code][right code], and
// max_abs_cost, the largest absolute score ever placed in it (never lowered). Built from
// params.costs or from 16 values; read-only once the first worker starts.
#pragma once

#include <cstdint>

#include "base/memory.h"

namespace zelk {

inline owned<std::int64_t*[]> gp_matrix;
inline std::int64_t max_abs_cost = 0;

// Allocates gp_matrix (32 x 32, zero) when it does not exist yet.
void allocate_matrix();
// From params.costs (match, transversion, transition, other).
void build_matrix_from_costs();
// From the 4 x 4 ACGT block given row by row (AA, AC, AG, AT, CA, ..., TT).
void build_matrix_from_values(const std::int64_t v[16]);

}  // namespace zelk
