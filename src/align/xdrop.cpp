/*
 * Scores alignments that grow outward from an origin or join two fixed points, and picks the plain
 * or AVX2 kernel for each call. Banded calls pass through make_run, which orders the two sides by
 * length, and run_band; extensions then take the best cell, bridges the end cell. The shift
 * extensions use no band or buffer: they try one diagonal after another. Scores and the shift
 * limit travel in an xdrop_scoring built beforehand by run_scoring, while the caller lends the
 * band buffer. A band too wide for that buffer is not run.
 */
#include "align/xdrop.h"

#include <algorithm>
#include <cstdint>

#include "align/xdrop_kernels.h"
#include "base/params.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

// Long letter k sits at long_base + step*k + bias and short letter k' at short_base +
// step*k' + bias: they are one byte exactly when t = k - k' = -step * (long_base - short_base).
std::int64_t self_column(const std::uint8_t* long_base, const std::uint8_t* short_base, int step,
                         std::int64_t W, std::int64_t d1) {
    // With step 1 and long_base 3 bytes past short_base, t is -3; for d1 = 6 the column is 3.
    const std::int64_t t = -step * (address(long_base) - address(short_base));
    const std::int64_t c = t + d1;
    // -1 says that no column of this band pairs a letter with itself.
    return c >= 0 && c < W ? c : -1;
}

// The band from the two origins over the given limits; the longer side is the long sequence
// (the left one on a tie).
band_run make_run(const std::uint8_t* left_origin, std::int64_t left_limit, const std::uint8_t* right_origin,
                  std::int64_t right_limit, int step, std::int64_t W, std::int64_t T, band_buffer band,
                  const xdrop_scoring& sc) {
    band_run b;
    b.long_is_left = !(right_limit > left_limit);
    b.long_base = b.long_is_left ? left_origin : right_origin;
    b.short_base = b.long_is_left ? right_origin : left_origin;
    b.long_limit = std::max(left_limit, right_limit);
    b.short_limit = std::min(left_limit, right_limit);
    b.W = W;
    b.T = T;
    b.step = step;
    // Column delta + 1 is where both sides have used equally many letters, so t = 0 lands there.
    b.self_col = self_column(b.long_base, b.short_base, step, W, sc.delta + 1);
    b.buffer = band;
    // The run keeps a pointer to the scoring, which must outlive it.
    b.sc = &sc;
    return b;
}

// The one choice between the kernels of a band.
band_result run_band(const band_run& b, bool track_best, std::int64_t top) {
#if ZELK_XDROP_AVX2
    band_result out;
    // The AVX2 kernel may decline by returning false; the run is then not counted and the plain
    // kernel does the work.
    if (gv_xdrop_fast && cpu_has_avx2() && band_avx2(b, track_best, top, out)) {
        ++xdrop_vector_runs.band;
        return out;
    }
#endif
    return band_plain(b, track_best, top);
}

// Both extensions: returns whether a better cell was found, and its letter counts.
bool extend_band(const std::uint8_t* left, std::int64_t left_limit, const std::uint8_t* right,
                 std::int64_t right_limit, int step, std::int64_t X, std::int64_t& best, cell_counts& at,
                 band_buffer band, const xdrop_scoring& sc) {
    const std::int64_t d = sc.delta;
    if (left_limit <= 0 || right_limit <= 0 || d < 0) return false;
    // The quarter test comes first so that 2 * d + 3 cannot overflow. With d = 5 the band has 13
    // columns: the middle one is 6, with five shifts on each side and one column over at either
    // edge.
    if (d > band.count / 4 || !xdrop_band_fits(2 * d + 3, band.count)) return false;
    const band_run b = make_run(left, left_limit, right, right_limit, step, 2 * d + 3, -X, band, sc);
    // A best of 0 or less never moves the end point off the caller's origin.
    const band_result out = run_band(b, true, std::max<std::int64_t>(best, 0));
    // Nothing beat the starting score, so best and at keep the caller's values.
    if (out.top_r < 0) return false;
    best = out.top;
    at = band_cell_counts(out.top_r, out.top_c, d + 1, b.long_is_left);
    return true;
}

}  // namespace

// Reads the matrix, gap costs and delta at the time of the call, so they must be set first. Cells
// are addressed as 32 * x + y from row 0, which relies on rows of 32 scores lying back to back.
xdrop_scoring run_scoring() {
    xdrop_scoring sc{gp_matrix[0], params.gap_open, params.gap_extend, delta};
    sc.acgt_fits = true;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            const std::int64_t v = sc.cells[32 * x + y];
            // One score outside -128..127, such as 200, clears the flag for good; acgt then no
            // longer holds the true scores and must not be used.
            sc.acgt_fits = sc.acgt_fits && v >= -128 && v <= 127;
            sc.acgt[4 * x + y] = static_cast<std::int8_t>(v);
        }
    return sc;
}

// Tells what the build and the processor allow; gv_xdrop_fast has no say here.
bool xdrop_vector_available() {
#if ZELK_XDROP_AVX2
    return cpu_has_avx2();
#else
    return false;
#endif
}

#if ZELK_XDROP_AVX2
bool cpu_has_avx2() {
    // The processor is asked once, on the first call, and later calls reuse the answer.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}
#endif

// Ends are exclusive: origin 100 with 7 letters used gives 107. If no better cell turns up, best
// and both ends stay as passed in, so the caller must set them beforehand.
void xdrop_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end, band_buffer band, const xdrop_scoring& sc) {
    cell_counts at{};
    if (!extend_band(left + left_origin, left_limit, right + right_origin, right_limit, 1, X, best, at, band, sc))
        return;
    best_left_end = left_origin + at.i;
    best_right_end = right_origin + at.j;
}

// Mirror of the right extension with step -1: letter counts are subtracted, so origin 100 with 7
// letters used gives a begin of 93.
void xdrop_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin, band_buffer band, const xdrop_scoring& sc) {
    cell_counts at{};
    if (!extend_band(left + left_origin, left_limit, right + right_origin, right_limit, -1, X, best, at, band, sc))
        return;
    best_left_begin = left_origin - at.i;
    best_right_begin = right_origin - at.j;
}

namespace {

// Scores the path that uses exactly a left and b right letters. -D doubles as the answer for
// negative lengths, a band that does not fit and a band that dies.
std::int64_t bridge(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a, const std::uint8_t* right,
                    std::int64_t right_origin, std::int64_t b, std::int64_t D, bool end_stop, band_buffer band,
                    const xdrop_scoring& sc) {
    if (a < 0 || b < 0) return -D;
    // No row beyond row 0: the end cell is the origin or one gap run.
    if (a == 0 && b == 0) return 0;
    // The first gap letter costs gap_open alone: with -400 and -30, three letters give -460. This
    // is not compared with -D.
    if (a == 0 || b == 0) return sc.gap_open + (a + b - 1) * sc.gap_extend;
    const std::int64_t d = sc.delta;
    if (d < 0 || d > band.count / 4) return -D;
    const std::int64_t diff = abs64(a - b);
    if (diff > band.count / 4 || !xdrop_band_fits(diff + 2 * d + 3, band.count)) return -D;
    // The band spans the start and end diagonals plus delta on each side. For a = 10, b = 7 and
    // delta = 2 it has 10 columns, starting in column 3 and ending in column 6.
    band_run r = make_run(left + left_origin, a, right + right_origin, b, 1, diff + 2 * d + 3, -D, band, sc);
    r.end_stop = end_stop;
    const band_result out = run_band(r, false, 0);
    // A trimmed end column gives NEG, which keeps the bridge unaffordable (unlike -D, a cost
    // the caller could still pay).
    return out.died ? -D : out.end;
}

}  // namespace

std::int64_t connect_tuples(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a,
                            const std::uint8_t* right, std::int64_t right_origin, std::int64_t b,
                            std::int64_t D, band_buffer band, const xdrop_scoring& sc) {
    return bridge(left, left_origin, a, right, right_origin, b, D, false, band, sc);
}

// Variant for a caller that just needs to know whether the score beats floor; a result at or below
// floor need not be exact.
std::int64_t connect_tuples_above(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a,
                                  const std::uint8_t* right, std::int64_t right_origin, std::int64_t b,
                                  std::int64_t D, std::int64_t floor, band_buffer band, const xdrop_scoring& sc) {
    // Once the end column is trimmed the score is NEG, or -D should the band die later.
    const bool end_stop = NEG <= floor && -D <= floor;
    return bridge(left, left_origin, a, right, right_origin, b, D, end_stop, band, sc);
}

std::int64_t ungapped_score(const std::uint8_t* left, const std::uint8_t* right, std::int64_t n,
                            const xdrop_scoring& sc) {
#if ZELK_XDROP_AVX2
    if (gv_xdrop_fast && cpu_has_avx2()) return ungapped_avx2(left, right, n, sc);
#endif
    return ungapped_plain(left, right, n, sc);
}

// Without AVX2, or with the fast paths off, the plain routines run.
void shift_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end, const xdrop_scoring& sc) {
    // Taking delta off keeps the largest shift inside the right limit: limits 100 and 80 with
    // delta 5 give lim 75, so the last right offset is 74 + 5 = 79. Negative shifts reach up to
    // delta letters before the right origin, which must be readable.
    const std::int64_t lim = std::min(left_limit, right_limit) - sc.delta;
#if ZELK_XDROP_AVX2
    if (gv_xdrop_fast && sc.delta >= 0 && lim > 0 && cpu_has_avx2()) {
        ++xdrop_vector_runs.shift;
        shift_right_avx2(left, left_origin, lim, right, right_origin, right_limit, X, best, best_left_end,
                         best_right_end, sc);
        return;
    }
#endif
    shift_right_plain(left, left_origin, lim, right, right_origin, X, best, best_left_end, best_right_end, sc);
}

// Leftward twin of shift_extend_right. Here negative shifts read past the right origin instead:
// shift -5 at step 1 reads right_origin + 4.
void shift_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin, const xdrop_scoring& sc) {
    const std::int64_t lim = std::min(left_limit, right_limit) - sc.delta;
#if ZELK_XDROP_AVX2
    // A lim of 0 or less goes to the plain routine, whose loop then does not start, leaving best
    // and both begins unchanged.
    if (gv_xdrop_fast && sc.delta >= 0 && lim > 0 && cpu_has_avx2()) {
        ++xdrop_vector_runs.shift;
        shift_left_avx2(left, left_origin, lim, right, right_origin, right_limit, X, best, best_left_begin,
                        best_right_begin, sc);
        return;
    }
#endif
    shift_left_plain(left, left_origin, lim, right, right_origin, X, best, best_left_begin, best_right_begin, sc);
}

}  // namespace zelk
