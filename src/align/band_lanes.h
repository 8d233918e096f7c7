// What the vector band kernels share: the folded band of one call as band_avx2.cpp sets it
// up in the caller's buffer (letters copied in reading order, int8 score tables), the trim
// rule of the folded halves, and the 16-bit bridge's records. Built only with the vector kernels.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "align/xdrop_kernels.h"

#if ZELK_XDROP_AVX2
namespace zelk {

struct fast_band {
    const std::uint8_t* L;           // letter k of each sequence at [k - 1], zeros after
    const std::uint8_t* S;
    const std::int8_t* tab_long;     // score(long x, short y) at 32 x + y
    const std::int8_t* tab_short;    // the same at 32 y + x
    std::uint8_t* rows;
    std::int64_t Ll, Ls, d1;
    std::int64_t lo_last, hi_last;   // last lane of each half: column 0, column W - 1
    std::int64_t self_lo, self_hi;   // lane of the self column in each half, or -1
    std::int64_t nv;                 // vectors a row: enough for the live lanes of row 1
    std::int32_t go, ge, T;
    std::int64_t score_max;          // the largest |score| the letters present can pick
    bool wide;                       // codes of 16 and more occur
    bool end_stop;                   // band_run's
};

inline std::uint64_t lanes_upto(std::int64_t e) {
    return e >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (e + 1)) - 1;
}

// The outermost lane of a half after trimming from `ext` down over lanes whose bit is set;
// lane 0 stays.
inline std::int64_t trimmed_end(std::uint64_t below, std::int64_t ext) {
    const std::uint64_t keep = (~below & lanes_upto(ext)) | 1;
    return 63 - std::countl_zero(keep);
}

// Moves lo and hi in past the lanes this row trims (below: lanes whose M is under T in this row
// and the last; ext: the outermost lane of each half within the limits); false when neither
// moves, as on most rows.
inline bool trim_ends(std::uint64_t below_lo, std::uint64_t below_hi, std::int64_t ext_lo, std::int64_t ext_hi,
                      std::int64_t& lo, std::int64_t& hi) {
    const bool trim_lo = ext_lo > 0 && ((below_lo >> ext_lo) & 1) != 0;
    const bool trim_hi = ext_hi > 0 && ((below_hi >> ext_hi) & 1) != 0;
    if (__builtin_expect(!trim_lo && !trim_hi, 1)) return false;
    if (trim_lo) lo = trimmed_end(below_lo, ext_lo);
    if (trim_hi) hi = trimmed_end(below_hi, ext_hi);
    return true;
}

// The 16-bit bridges (band_avx2.cpp explains the lanes and their bounds).
constexpr std::int64_t bridge16_max_vectors = 4;    // 32 lanes a half
constexpr std::int64_t bridge16_bound = 1 << 14;
constexpr std::int16_t dead16 = std::numeric_limits<std::int16_t>::min();

struct bridge16_outcome {
    bool died = false;
    std::int64_t end = NEG;
};

}  // namespace zelk
#endif
