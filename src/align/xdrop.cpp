#include "align/xdrop.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "driver/params.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

// Banded programme. A cell (i, j) uses i left and j right letters from the origin; with
// k_long and k_short its counts on the long and the short sequence, t = k_long - k_short,
// it sits in row r = min(i, j), column c = t + delta + 1:
//   M(cell) = s(pair) + max(M, G)(one letter back on both)          same column, row r - 1
//   G(cell) = max over p in {one long letter back, one short letter back} of
//             max(M(p) + gopen, G(p) + gext)
// so a gap run may cross from one sequence to the other at gext. For t > 0 the long
// predecessor is column c - 1 of row r and the short one column c + 1 of row r - 1; for t < 0
// the short one is column c + 1 of row r and the long one column c - 1 of row r - 1.
//
// buffer01:  | M prev (W) | M cur (W) | G prev (W) | G cur (W) |
//
// Row r's cells exist for columns [d1 - (Ls - r), d1 + (Ll - r)] (Ls, Ll the short and long
// limits, d1 = delta + 1); that range only narrows, so every predecessor of an existing cell
// exists. Columns outside it are never computed nor trimmed, and trimmed columns are NEG in
// all four rows, so the recurrences read their neighbours without any edge test except at
// columns 0 and W - 1.
struct band_run {
    const std::uint8_t* long_base;    // origins; letter k of a sequence is base[step * k + bias]
    const std::uint8_t* short_base;
    std::int64_t long_limit;
    std::int64_t short_limit;         // <= long_limit; the number of rows
    std::int64_t W;
    std::int64_t T;                   // drop threshold: -X or -D
    std::int64_t self_col;            // the column whose pairs meet a letter with itself, or -1
    std::int64_t* buffer;
};

struct band_outcome {
    bool died = false;                // trimming left column d1 alone
    std::int64_t top = 0;             // extensions: best M, its cell (top_r < 0: none better)
    std::int64_t top_r = -1;
    std::int64_t top_c = -1;
    std::int64_t hi = 0;              // highest live column after the last row
    const std::int64_t* M = nullptr;  // the last row
    const std::int64_t* G = nullptr;
};

// `cells` is the matrix block (an int_directtable: row x at cells + 32 x), read without the
// row pointers so that a cell costs one load whichever side varies along the row.
template <bool long_is_left>
inline std::int64_t pair_score(const std::int64_t* cells, std::uint8_t long_code, std::uint8_t short_code) {
    return long_is_left ? cells[32 * long_code + short_code] : cells[32 * short_code + long_code];
}

inline std::int64_t max2(std::int64_t x, std::int64_t y) { return x > y ? x : y; }

// `top` is the score a cell must beat to become the best (extensions only).
template <int step, bool long_is_left, bool track_best>
band_outcome run_band(const band_run& b, std::int64_t top) {
    constexpr std::int64_t bias = step > 0 ? -1 : 0;
    const std::int64_t d1 = delta + 1;
    const std::int64_t W = b.W, Ll = b.long_limit, Ls = b.short_limit, T = b.T;
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::int64_t self_col = b.self_col;
    const std::uint8_t* const lb = b.long_base;
    const std::uint8_t* const sb = b.short_base;
    const std::int64_t* const mat = gp_matrix[0];

    std::int64_t* Mp = b.buffer;
    std::int64_t* Mc = Mp + W;
    std::int64_t* Gp = Mc + W;
    std::int64_t* Gc = Gp + W;

    // Row 0: the origin, and gap runs of |t| letters from it. Both halves are set so that the
    // first swap leaves defined values everywhere a later row may look.
    {
        const std::int64_t c0 = std::max<std::int64_t>(0, d1 - Ls);
        const std::int64_t c1 = std::min(W - 1, d1 + Ll);
        for (std::int64_t c = c0; c <= c1; ++c) {
            const std::int64_t t = c > d1 ? c - d1 : d1 - c;
            Mc[c] = NEG;
            Gc[c] = go + (t - 1) * ge;
            Mp[c] = Gp[c] = NEG;
        }
        Mc[d1] = 0;
        Gc[d1] = NEG;
    }

    band_outcome out;
    std::int64_t lo = 0, hi = W - 1;
    auto kill = [&](std::int64_t c) { Mp[c] = Mc[c] = Gp[c] = Gc[c] = NEG; };

    for (std::int64_t r = 1; r <= Ls; ++r) {
        std::swap(Mp, Mc);
        std::swap(Gp, Gc);
        std::int64_t clo = std::max(lo, d1 - (Ls - r));
        std::int64_t chi = std::min(hi, d1 + (Ll - r));

        // Below the diagonal column the long letter is letter r; above it the short one is.
        const std::uint8_t long_r = lb[step * r + bias];
        for (std::int64_t c = clo; c < d1; ++c) {
            const std::uint8_t sc = sb[step * (r + d1 - c) + bias];
            const std::int64_t s = c == self_col ? NEG : pair_score<long_is_left>(mat, long_r, sc);
            const std::int64_t m = s + max2(Mp[c], Gp[c]);
            Mc[c] = m;
            if (track_best && m > top) { top = m; out.top_r = r; out.top_c = c; }
        }
        const std::uint8_t short_r = sb[step * r + bias];
        for (std::int64_t c = d1; c <= chi; ++c) {
            const std::uint8_t lc = lb[step * (r + c - d1) + bias];
            const std::int64_t s = c == self_col ? NEG : pair_score<long_is_left>(mat, lc, short_r);
            const std::int64_t m = s + max2(Mp[c], Gp[c]);
            Mc[c] = m;
            if (track_best && m > top) { top = m; out.top_r = r; out.top_c = c; }
        }

        // Trim the outermost computed columns, never past the diagonal column. lo and hi move
        // only here, so the stop below never comes from the limits alone (a = b = 1 ends on
        // its cell).
        if (clo < d1 && Mc[clo] < T && Mp[clo] < T) {
            do { kill(clo++); } while (clo < d1 && Mc[clo] < T && Mp[clo] < T);
            lo = clo;
        }
        if (chi > d1 && Mc[chi] < T && Mp[chi] < T) {
            do { kill(chi--); } while (chi > d1 && Mc[chi] < T && Mp[chi] < T);
            hi = chi;
        }
        if (lo == d1 && hi == d1) {
            out.died = true;
            break;
        }

        Gc[d1] = max2(max2(Mp[d1 - 1] + go, Gp[d1 - 1] + ge), max2(Mp[d1 + 1] + go, Gp[d1 + 1] + ge));
        const std::int64_t up_end = std::min(chi, W - 2);
        for (std::int64_t c = d1 + 1; c <= up_end; ++c)
            Gc[c] = max2(max2(Mc[c - 1] + go, Gc[c - 1] + ge), max2(Mp[c + 1] + go, Gp[c + 1] + ge));
        if (chi == W - 1) Gc[chi] = max2(Mc[chi - 1] + go, Gc[chi - 1] + ge);
        const std::int64_t down_end = std::max<std::int64_t>(clo, 1);
        for (std::int64_t c = d1 - 1; c >= down_end; --c)
            Gc[c] = max2(max2(Mc[c + 1] + go, Gc[c + 1] + ge), max2(Mp[c - 1] + go, Gp[c - 1] + ge));
        if (clo == 0) Gc[0] = max2(Mc[1] + go, Gc[1] + ge);
    }

    out.top = top;
    out.hi = hi;
    out.M = Mc;
    out.G = Gc;
    return out;
}

inline std::int64_t address(const std::uint8_t* p) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Long letter k sits at long_base + step*k + bias and short letter k' at short_base +
// step*k' + bias: they are one byte exactly when t = k - k' = -step * (long_base - short_base).
std::int64_t self_column(const std::uint8_t* long_base, const std::uint8_t* short_base, int step,
                         std::int64_t W) {
    const std::int64_t t = -step * (address(long_base) - address(short_base));
    const std::int64_t c = t + delta + 1;
    return c >= 0 && c < W ? c : -1;
}

struct cell_counts {
    std::int64_t i, j;   // left and right letters used
};

cell_counts counts_of(std::int64_t r, std::int64_t c, bool long_is_left) {
    const std::int64_t d1 = delta + 1;
    const std::int64_t k_long = c >= d1 ? r + c - d1 : r;
    const std::int64_t k_short = c >= d1 ? r : r + d1 - c;
    return long_is_left ? cell_counts{k_long, k_short} : cell_counts{k_short, k_long};
}

template <int step, bool track_best>
band_outcome dispatch_band(band_run& b, bool long_is_left, std::int64_t top) {
    return long_is_left ? run_band<step, true, track_best>(b, top) : run_band<step, false, track_best>(b, top);
}

// Both extensions: returns whether a better cell was found, and its letter counts.
template <int step>
bool extend_band(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                 const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                 std::int64_t X, std::int64_t& best, cell_counts& at, feature& f) {
    if (left_limit <= 0 || right_limit <= 0 || delta < 0) return false;
    if (delta > xdrop_max_columns || !xdrop_band_fits(2 * delta + 3)) return false;
    const bool long_is_left = !(right_limit > left_limit);
    band_run b;
    b.long_base = long_is_left ? left + left_origin : right + right_origin;
    b.short_base = long_is_left ? right + right_origin : left + left_origin;
    b.long_limit = std::max(left_limit, right_limit);
    b.short_limit = std::min(left_limit, right_limit);
    b.W = 2 * delta + 3;
    b.T = -X;
    b.self_col = self_column(b.long_base, b.short_base, step, b.W);
    b.buffer = f.buffer01.get();
    // A best of 0 or less never moves the end point off the caller's origin.
    const band_outcome out = dispatch_band<step, true>(b, long_is_left, std::max<std::int64_t>(best, 0));
    if (out.top_r < 0) return false;
    best = out.top;
    at = counts_of(out.top_r, out.top_c, long_is_left);
    return true;
}

inline std::int64_t next_shift(std::int64_t s) { return s > 0 ? -s : 1 - s; }

inline std::int64_t abs64(std::int64_t x) { return x < 0 ? -x : x; }

}  // namespace

void xdrop_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end, feature& f) {
    cell_counts at{};
    if (!extend_band<1>(left, left_origin, left_limit, right, right_origin, right_limit, X, best, at, f))
        return;
    best_left_end = left_origin + at.i;
    best_right_end = right_origin + at.j;
}

void xdrop_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin, feature& f) {
    cell_counts at{};
    if (!extend_band<-1>(left, left_origin, left_limit, right, right_origin, right_limit, X, best, at, f))
        return;
    best_left_begin = left_origin - at.i;
    best_right_begin = right_origin - at.j;
}

std::int64_t connect_tuples(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a,
                            const std::uint8_t* right, std::int64_t right_origin, std::int64_t b,
                            std::int64_t D, feature& f) {
    if (a < 0 || b < 0) return -D;
    // No row beyond row 0: the end cell is the origin or one gap run.
    if (a == 0 && b == 0) return 0;
    if (a == 0 || b == 0) return params.gap_open + (a + b - 1) * params.gap_extend;
    if (delta < 0 || delta > xdrop_max_columns) return -D;
    const std::int64_t diff = abs64(a - b);
    if (diff > xdrop_max_columns || !xdrop_band_fits(diff + 2 * delta + 3)) return -D;

    const bool long_is_left = !(b > a);
    band_run r;
    r.long_base = long_is_left ? left + left_origin : right + right_origin;
    r.short_base = long_is_left ? right + right_origin : left + left_origin;
    r.long_limit = std::max(a, b);
    r.short_limit = std::min(a, b);
    r.W = diff + 2 * delta + 3;
    r.T = -D;
    r.self_col = self_column(r.long_base, r.short_base, 1, r.W);
    r.buffer = f.buffer01.get();
    const band_outcome out = dispatch_band<1, false>(r, long_is_left, 0);
    // The end cell's column dropped out of the band before the last row: nothing reaches it.
    const std::int64_t end_col = diff + delta + 1;
    if (out.died || end_col > out.hi) return -D;
    return max2(out.M[end_col], out.G[end_col]);
}

// Pass s pairs left origin + k with right origin + s + k for k = restart step .. lim - 1.
// A new pass starts from the best alignment so far behind a gap of |s - e| letters (e the
// shift of the best), at the best step itself, so the best end's left letter is paired
// again on the new diagonal.
void shift_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end) {
    const std::int64_t lim = std::min(left_limit, right_limit) - delta;
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    std::int64_t* const* const mat = gp_matrix.get();
    // On this shift every step would pair a letter with itself.
    const std::int64_t identity = address(L) - address(R);
    std::int64_t e = 0, k = 0, reached = 0, sum = 0, s = 0;
    while (reached < lim) {
        if (s != 0) sum = go + best + ge * abs64(s - e);
        std::int64_t f = k;
        // On the identity diagonal the pass ends at its first step; its sum is never read.
        if (s != identity) {
            for (; k < lim; ++k) {
                sum += mat[L[k]][R[s + k]];
                if (sum < -X) break;
                if (sum > best) {
                    best = sum;
                    best_left_end = left_origin + k + 1;
                    best_right_end = right_origin + s + k + 1;
                    e = s;
                    f = k;
                }
            }
        }
        s = next_shift(s);
        if (s > delta) break;
        reached = k;
        k = f;
    }
}

// Step k >= 1 pairs left origin - k with right origin - s - k; a new pass starts after the
// best step n.
void shift_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin) {
    const std::int64_t lim = std::min(left_limit, right_limit) - delta;
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    std::int64_t* const* const mat = gp_matrix.get();
    const std::int64_t identity = address(R) - address(L);
    std::int64_t e = 0, n = 0, k = 0, sum = 0, s = 0;
    while (k < lim) {
        if (s != 0) sum = go + best + ge * abs64(s - e);
        for (k = n + 1; k < lim; ++k) {
            sum += mat[L[-k]][R[-s - k]];
            if (sum < -X || s == identity) break;
            if (sum > best) {
                best = sum;
                best_left_begin = left_origin - k;
                best_right_begin = right_origin - s - k;
                e = s;
                n = k;
            }
        }
        s = next_shift(s);
        if (s > delta) break;
    }
}

}  // namespace zelk
