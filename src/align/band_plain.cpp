#include "align/xdrop_kernels.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zelk {

namespace {

// The band of band.h in int64 cells, two rows of each value:
//
// buffer:  | M prev (W) | M cur (W) | G prev (W) | G cur (W) |
//
// Columns outside a row's range are never computed nor trimmed, and trimmed columns are NEG
// in all four rows, so the recurrences read their neighbours without any edge test except at
// columns 0 and W - 1.

// `cells` is the matrix block (an int_directtable: row x at cells + 32 x), read without the
// row pointers so that a cell costs one load whichever side varies along the row.
template <bool long_is_left>
inline std::int64_t pair_score(const std::int64_t* cells, std::uint8_t long_code, std::uint8_t short_code) {
    return long_is_left ? cells[32 * long_code + short_code] : cells[32 * short_code + long_code];
}

// `top` is the score a cell must beat to become the best (extensions only).
template <int step, bool long_is_left, bool track_best>
band_result run_band(const band_run& b, std::int64_t top) {
    constexpr std::int64_t bias = step > 0 ? -1 : 0;
    const std::int64_t d1 = b.sc->delta + 1;
    const std::int64_t W = b.W, Ll = b.long_limit, Ls = b.short_limit, T = b.T;
    const std::int64_t go = b.sc->gap_open, ge = b.sc->gap_extend;
    const std::int64_t self_col = b.self_col;
    const std::uint8_t* const lb = b.long_base;
    const std::uint8_t* const sb = b.short_base;
    const std::int64_t* const mat = b.sc->cells;

    std::int64_t* Mp = b.buffer.cells;
    std::int64_t* Mc = Mp + W;
    std::int64_t* Gp = Mc + W;
    std::int64_t* Gc = Gp + W;

    // Row 0: the origin, and gap runs of |t| letters from it. Both halves are set so that the
    // first swap leaves defined values everywhere a later row may look.
    {
        const std::int64_t c0 = band_row_first(0, Ls, d1);
        const std::int64_t c1 = band_row_last(0, Ll, d1, W);
        for (std::int64_t c = c0; c <= c1; ++c) {
            const std::int64_t t = c > d1 ? c - d1 : d1 - c;
            Mc[c] = NEG;
            Gc[c] = go + (t - 1) * ge;
            Mp[c] = Gp[c] = NEG;
        }
        Mc[d1] = 0;
        Gc[d1] = NEG;
    }

    band_result out;
    std::int64_t lo = 0, hi = W - 1;
    auto kill = [&](std::int64_t c) { Mp[c] = Mc[c] = Gp[c] = Gc[c] = NEG; };

    for (std::int64_t r = 1; r <= Ls; ++r) {
        std::swap(Mp, Mc);
        std::swap(Gp, Gc);
        std::int64_t clo = std::max(lo, band_row_first(r, Ls, d1));
        std::int64_t chi = std::min(hi, band_row_last(r, Ll, d1, W));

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
        if (!track_best && b.end_stop && hi < d1 + Ll - Ls) return out;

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
    // A trimmed end column holds NEG in both values, which keeps the bridge unaffordable.
    if (!track_best && !out.died) out.end = max2(Mc[d1 + Ll - Ls], Gc[d1 + Ll - Ls]);
    return out;
}

}  // namespace

band_result band_plain(const band_run& b, bool track_best, std::int64_t top) {
    const bool left = b.long_is_left;
    if (b.step > 0) {
        if (track_best) return left ? run_band<1, true, true>(b, top) : run_band<1, false, true>(b, top);
        return left ? run_band<1, true, false>(b, top) : run_band<1, false, false>(b, top);
    }
    if (track_best) return left ? run_band<-1, true, true>(b, top) : run_band<-1, false, true>(b, top);
    return left ? run_band<-1, true, false>(b, top) : run_band<-1, false, false>(b, top);
}

}  // namespace zelk
