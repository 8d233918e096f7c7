// X-drop extensions and gap bridging over coded sequences, scored with a scoring record
// (matrix [left code][right code], gap costs, delta) that the caller passes: the routines read
// no run parameter. The banded routines keep their band rows in the caller's band buffer
// (4 * W cells, W = band columns) and never allocate; a band that does not fit is not run (see
// each routine). Callers keep every letter that a routine may read inside its sequence: the
// limits count letters from the origins. This file's routines are the one place that chooses
// between the vector kernels and the plain ones (xdrop_kernels.h).
#pragma once

#include <cstdint>

namespace zelk {

// About -2^30: NEG plus any gap cost stays far from overflow and never wins a max.
inline constexpr std::int64_t NEG = -1056964608;

// What the routines score with. cells is a 32 x 32 block, row x at cells + 32 x.
struct xdrop_scoring {
    const std::int64_t* cells = nullptr;
    std::int64_t gap_open = 0;
    std::int64_t gap_extend = 0;
    std::int64_t delta = 0;        // the band reaches delta diagonals to each side
    // The cells of A, C, G, T (codes 0..3) as int8 at 4 left + right, when all 16 fit: the
    // vector kernels read these per call instead of the block. run_scoring() sets them; a record
    // without them takes the kernels' general paths.
    std::int8_t acgt[16] = {};
    bool acgt_fits = false;
};
// The run's scoring: gp_matrix, the gap costs of params and delta, as they are now.
xdrop_scoring run_scoring();

// False sends every call to the plain int64 code, the oracle that the tests and the bench hold
// the vector band and the side-by-side shifted passes against. Set before any worker starts.
inline bool gv_xdrop_fast = true;
// Whether the vector kernels can run here: built (x86-64, ZELK_VECTOR) and an AVX2 CPU.
bool xdrop_vector_available();
// Calls of this thread that a vector kernel answered, of the banded and of the shifted
// routines, and the bridges among the banded ones that took 16-bit lanes; the tests read them.
struct xdrop_vector_counts {
    std::int64_t band = 0;
    std::int64_t shift = 0;
    std::int64_t bridge16 = 0;
};
inline thread_local xdrop_vector_counts xdrop_vector_runs;

// The band rows of one caller, sized once and reused by every call of the same thread.
struct band_buffer {
    std::int64_t* cells = nullptr;
    std::int64_t count = 0;
};
// What a worker allocates. Its widest band is 0x100000 columns, so the extensions (2 delta + 3
// columns) run for delta up to 524286 and connect_tuples for |a - b| + 2 delta + 3 columns.
inline constexpr std::int64_t band_buffer_cells = 0x400001;
inline constexpr std::int64_t xdrop_max_columns = band_buffer_cells / 4;
inline constexpr bool xdrop_band_fits(std::int64_t columns, std::int64_t cells = band_buffer_cells) {
    return columns >= 1 && columns <= cells / 4;
}

// Forwards from (left_origin, right_origin): best score and exclusive ends, updated in place.
// A band that does not fit leaves all three untouched (no extension).
void xdrop_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end, band_buffer band, const xdrop_scoring& sc);
// Backwards from (left_origin, right_origin): best score and begins, updated in place.
void xdrop_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin, band_buffer band, const xdrop_scoring& sc);
// Ungapped runs on the diagonal and on diagonals shifted by up to delta. A negative shift makes
// the forward routine read up to delta right letters before right_origin, a negative shift of
// the backward one up to delta right letters from right_origin on: the caller uses these only
// far from the borders, where such letters exist.
void shift_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end, const xdrop_scoring& sc);
void shift_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin, const xdrop_scoring& sc);
// The score of n letter pairs left[k], right[k] without gaps.
std::int64_t ungapped_score(const std::uint8_t* left, const std::uint8_t* right, std::int64_t n,
                            const xdrop_scoring& sc);
// Score of the best global alignment of the gaps of a left and b right letters after the two
// origins. -D when trimming shrinks the band to the diagonal column alone, when it does not
// fit, or when a or b is negative; NEG when only the end cell's column was trimmed (a trimmed
// column holds NEG). With a or b 0 the result is the gap run itself (0, or
// gopen + (a + b - 1) gext), whatever the band.
std::int64_t connect_tuples(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a,
                            const std::uint8_t* right, std::int64_t right_origin, std::int64_t b,
                            std::int64_t D, band_buffer band, const xdrop_scoring& sc);
// connect_tuples for a caller that needs the score only where it beats `floor`: the same
// result there, and otherwise a value no higher than floor, found sooner (a bridge whose end
// column is trimmed stops at once).
std::int64_t connect_tuples_above(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a,
                                  const std::uint8_t* right, std::int64_t right_origin, std::int64_t b,
                                  std::int64_t D, std::int64_t floor, band_buffer band, const xdrop_scoring& sc);

}  // namespace zelk
