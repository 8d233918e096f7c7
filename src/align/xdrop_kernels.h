// The kernels behind xdrop.h, one file per kernel and instruction set: band_plain.cpp and
// shift_plain.cpp (int64, the oracles), band_avx2.cpp and shift_avx2.cpp (vector lanes, used
// only where they give the plain numbers bit for bit). xdrop.cpp alone chooses among them. The
// vector kernels build on x86-64 only, and not with ZELK_VECTOR off (ZELK_XDROP_AVX2 is then
// 0), so that the plain code builds and runs everywhere.
#pragma once

#include <cstdint>

#include "align/band.h"
#include "align/xdrop.h"

#if defined(__x86_64__) && !defined(ZELK_PLAIN_ONLY)
#define ZELK_XDROP_AVX2 1
#else
#define ZELK_XDROP_AVX2 0
#endif

namespace zelk {

// One banded run (band.h) from an origin, forwards (step 1) or backwards (step -1): letter k
// >= 1 of a sequence is base[step * k + bias], bias -1 forwards and 0 backwards.
struct band_run {
    const std::uint8_t* long_base;    // origins
    const std::uint8_t* short_base;
    std::int64_t long_limit;
    std::int64_t short_limit;         // <= long_limit; the number of rows
    std::int64_t W;                   // columns; the diagonal column is d1 = delta + 1
    std::int64_t T;                   // drop threshold: -X or -D
    std::int64_t self_col;            // the column whose pairs meet a letter with itself, or -1
    int step;
    bool long_is_left;
    bool end_stop = false;            // a bridge may stop, giving NEG, once its end column is trimmed
    band_buffer buffer;
    const xdrop_scoring* sc;
};

struct band_result {
    bool died = false;                // trimming left column d1 alone
    std::int64_t top = 0;             // extensions: best M, its cell (top_r < 0: none better)
    std::int64_t top_r = -1;
    std::int64_t top_c = -1;
    std::int64_t end = NEG;           // bridges: max(M, G) of the end cell, column d1 + L - S
};

// track_best: an extension, where a cell must beat `top` to become the best; otherwise a
// bridge, which runs forwards to its end cell. `end` is NEG when that cell's column was
// trimmed, and not set when the band died; with end_stop a trimmed end column ends the run
// (NEG, not died) on the row where a band that also dies there gives died.
band_result band_plain(const band_run& b, bool track_best, std::int64_t top);

// The shifted runs of xdrop.h, over lim = min(left_limit, right_limit) - delta steps (none
// when lim < 1; the vector kernels are called only with lim >= 1 and delta >= 0).
void shift_right_plain(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t X,
                       std::int64_t& best, std::int64_t& best_left_end, std::int64_t& best_right_end,
                       const xdrop_scoring& sc);
void shift_left_plain(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                      const std::uint8_t* right, std::int64_t right_origin, std::int64_t X,
                      std::int64_t& best, std::int64_t& best_left_begin, std::int64_t& best_right_begin,
                      const xdrop_scoring& sc);

std::int64_t ungapped_plain(const std::uint8_t* left, const std::uint8_t* right, std::int64_t n,
                           const xdrop_scoring& sc);

inline std::int64_t address(const std::uint8_t* p) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
}

#if ZELK_XDROP_AVX2
bool cpu_has_avx2();
// False, with nothing done, where int32 lanes might not give band_plain's numbers (see
// band_avx2.cpp); the caller then runs band_plain.
bool band_avx2(const band_run& b, bool track_best, std::int64_t top, band_result& out);
// The plain routines' passes in their order and with their sums; right_limit bounds the right
// letters that the side-by-side passes may read.
void shift_right_avx2(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                      const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                      std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                      std::int64_t& best_right_end, const xdrop_scoring& sc);
void shift_left_avx2(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                     const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                     std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                     std::int64_t& best_right_begin, const xdrop_scoring& sc);
// ungapped_plain's sum, 16 pairs at a time over A, C, G, T.
std::int64_t ungapped_avx2(const std::uint8_t* left, const std::uint8_t* right, std::int64_t n,
                           const xdrop_scoring& sc);
#endif

}  // namespace zelk
