// The band of the banded programmes, written once for the X-drop extension and gap bridging
// (xdrop.h) and the re-alignment (realign.h). A cell aligns i first-sequence and j
// second-sequence letters counted from the origin; with k_long and k_short its counts on the
// long and the short sequence and t = k_long - k_short, it sits in row r = min(i, j), column
// c = t + d1 (d1 = delta + 1):
//   M(cell) = s(pair) + max(M, G)(one letter back on both)          same column, row r - 1
//   G(cell) = max over p in {one long letter back, one short letter back} of
//             max(M(p) + gopen, G(p) + gext)
// so a gap run may cross from one sequence to the other at gext. For t > 0 the long
// predecessor is column c - 1 of row r and the short one column c + 1 of row r - 1; for t < 0
// the short one is column c + 1 of row r and the long one column c - 1 of row r - 1; for t = 0
// both are in row r - 1. Row 0 holds the origin (M = 0) and gap runs of |t| letters from it.
//
// Row r's cells inside the limits are the columns [d1 - (S - r), d1 + (L - r)] (S <= L the short
// and long limits, S rows); that range only narrows, so every predecessor of such a cell is one
// too, or a row-0 cell.
#pragma once

#include <algorithm>
#include <cstdint>

#include "align/xdrop.h"   // NEG

namespace zelk {

inline std::int64_t max2(std::int64_t x, std::int64_t y) { return x > y ? x : y; }
inline std::int64_t abs64(std::int64_t x) { return x < 0 ? -x : x; }

// The first and the last column of row r inside the limits, clipped to the band [0, W).
inline std::int64_t band_row_first(std::int64_t r, std::int64_t S, std::int64_t d1) {
    return std::max<std::int64_t>(0, d1 - (S - r));
}
inline std::int64_t band_row_last(std::int64_t r, std::int64_t L, std::int64_t d1, std::int64_t W) {
    return std::min(W - 1, d1 + (L - r));
}

struct cell_counts {
    std::int64_t i, j;   // first- and second-sequence letters used
};

// The letter counts of cell (r, c); the long sequence is the first one when long_is_first.
inline cell_counts band_cell_counts(std::int64_t r, std::int64_t c, std::int64_t d1, bool long_is_first) {
    const std::int64_t k_long = c >= d1 ? r + c - d1 : r;
    const std::int64_t k_short = c >= d1 ? r : r + d1 - c;
    return long_is_first ? cell_counts{k_long, k_short} : cell_counts{k_short, k_long};
}

}  // namespace zelk
