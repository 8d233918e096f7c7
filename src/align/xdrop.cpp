#include "align/xdrop.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "base/params.h"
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
// buffer:    | M prev (W) | M cur (W) | G prev (W) | G cur (W) |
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
    std::int64_t buffer_cells;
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

inline std::int64_t next_shift(std::int64_t s) { return s > 0 ? -s : 1 - s; }

inline std::int64_t abs64(std::int64_t x) { return x < 0 ? -x : x; }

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

// The same band in 32-bit lanes, folded at the diagonal column d1: lane u of the upper half is
// column d1 + u, lane u of the lower half column d1 - u. Both halves then read one sequence
// forwards (upper: long letter r + u against short letter r; lower: short letter r + u against
// long letter r) and share one recurrence, with ' for row r - 1:
//   M(u) = s + max(M'(u), G'(u))
//   G(u) = max(M(u-1) + gopen, G(u-1) + gext, M'(u+1) + gopen, G'(u+1) + gext)     u >= 1
//   G(0) = the max of the (u+1) terms of both halves
// Vector k holds lanes 4k..4k+3 of the lower half in its low 128 bits and of the upper half in
// its high 128 bits, so the per-128-bit shifts of AVX2 step both halves at once; lane 0 is in
// both. The G(u-1) chain is a max-plus prefix: two in-vector steps and one carry per vector.
//
// Trimming moves lo and hi (the outermost live lane of each half) as run_band moves its ends.
// There a trimmed column is NEG in all four rows; here a trimmed lane keeps what it computes,
// and a lane whose (u+1) neighbour is trimmed takes the terms of two NEGs instead. Lanes past
// the live range but within lo / hi are never read, and a lane past the band's edge reads as
// floor32.
//
// Exactness: when every gp_matrix cell the letters present can pick fits int8, |gopen|, |gext|
// <= P and (Ll + Ls + 72) P <= 2^29, each value run_band reaches lies in [NEG - 2^29, 2^29]: a
// path has at most Ll + Ls steps, the self column adds one NEG, and a value that would carry a
// second one is never the max (a live neighbour offers a path without). So int32 lanes give its
// int64 numbers bit for bit, and a floor32 term never wins a max.
//
// buffer (bytes, 32-aligned): | M a | G a | M b | G b | (nv + 1 vectors each), two int8 score
// tables (32 x 32), then the letters of both sequences in reading order, zero padded.
constexpr std::int32_t floor32 = std::numeric_limits<std::int32_t>::min() + (1 << 28);
constexpr std::int64_t fast_max_letters = 1 << 16;   // Ll + Ls
constexpr std::int64_t fast_max_vectors = 16;        // 64 lanes a half
constexpr std::int64_t letter_pad = 96;              // a row reads up to 63 letters past its own
constexpr std::int64_t rows_bytes = 4 * (fast_max_vectors + 1) * 32;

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
};

struct fast_outcome {
    bool died = false;
    std::int32_t top = 0;
    std::int64_t top_r = -1;
    std::int64_t top_c = -1;
    std::int64_t hi = 0;             // upper trim lane after the last row
    const std::uint8_t* M = nullptr; // the last row
    const std::uint8_t* G = nullptr;
};

#define ZELK_AVX2 __attribute__((target("avx2")))

bool cpu_has_avx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}

ZELK_AVX2 inline __m256i halves(std::int64_t lo, std::int64_t hi) {
    const int a = static_cast<int>(lo), b = static_cast<int>(hi);
    return _mm256_setr_epi32(a, a, a, a, b, b, b, b);
}

ZELK_AVX2 inline std::int32_t hmax(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
    v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
    return _mm256_cvtsi256_si32(v);
}

// Lower-half bits of a lane mask to bits 4k.., upper-half bits likewise.
inline void spread(int bits, std::int64_t k, std::uint64_t& lo, std::uint64_t& hi) {
    lo |= static_cast<std::uint64_t>(bits & 15) << (4 * k);
    hi |= static_cast<std::uint64_t>(bits >> 4) << (4 * k);
}

inline std::uint64_t lanes_upto(std::int64_t e) {
    return e >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (e + 1)) - 1;
}

// The outermost lane of a half after trimming from `ext` down over lanes whose bit is set;
// lane 0 stays.
inline std::int64_t trimmed_end(std::uint64_t below, std::int64_t ext) {
    const std::uint64_t keep = (~below & lanes_upto(ext)) | 1;
    return 63 - std::countl_zero(keep);
}

// NV > 0 fixes the vector count at compile time (the common narrow bands); 0 reads it from b.
// Every row computes all nv vectors, so that the loops never change length.
template <bool track_best, int NV>
ZELK_AVX2 fast_outcome run_band_fast(const fast_band& b, std::int32_t top) {
    constexpr int cap = NV > 0 ? NV : fast_max_vectors;
    const std::int64_t nv = NV > 0 ? NV : b.nv;
    __m256i* pm = reinterpret_cast<__m256i*>(b.rows);
    __m256i* pg = pm + (nv + 1);
    __m256i* cm = pg + (nv + 1);
    __m256i* cg = cm + (nv + 1);
    const std::uint8_t* const L = b.L;
    const std::uint8_t* const S = b.S;
    const std::int64_t Ll = b.Ll, Ls = b.Ls;

    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i negv = _mm256_set1_epi32(static_cast<int>(NEG));
    const __m256i floorv = _mm256_set1_epi32(floor32);
    const __m256i gov = _mm256_set1_epi32(b.go), gev = _mm256_set1_epi32(b.ge);
    const __m256i ge2v = _mm256_set1_epi32(2 * b.ge);
    const __m256i ge_run = _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 1, 2, 3, 4), gev);
    const __m256i Tv = _mm256_set1_epi32(b.T);
    const __m256i pick[4] = {_mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0), _mm256_setr_epi32(1, 5, 0, 0, 0, 0, 0, 0),
                             _mm256_setr_epi32(2, 6, 0, 0, 0, 0, 0, 0), _mm256_setr_epi32(3, 7, 0, 0, 0, 0, 0, 0)};

    // The (u+1) terms of a lane whose neighbour is trimmed (two NEGs), or past the band's edge;
    // and a cap on the scores that is NEG on the self column (scores are int8, far above NEG).
    __m256i dead_next[cap] = {}, self_cap[cap] = {};
    {
        const __m256i lastv = halves(b.lo_last, b.hi_last);
        const __m256i selfv = halves(b.self_lo, b.self_hi);
        const __m256i neg_next = _mm256_max_epi32(_mm256_add_epi32(negv, gov), _mm256_add_epi32(negv, gev));
        const __m256i floor_next = _mm256_max_epi32(_mm256_add_epi32(floorv, gov), _mm256_add_epi32(floorv, gev));
        const __m256i no_cap = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
        __m256i u = lane;
        for (std::int64_t k = 0; k < nv; ++k, u = _mm256_add_epi32(u, four)) {
            const __m256i edge = _mm256_cmpgt_epi32(_mm256_add_epi32(u, _mm256_set1_epi32(1)), lastv);
            dead_next[k] = _mm256_blendv_epi8(neg_next, floor_next, edge);
            self_cap[k] = _mm256_blendv_epi8(no_cap, negv, _mm256_cmpeq_epi32(u, selfv));
        }
    }

    // Row 0 into the rows that the first swap makes the previous ones. Vector nv is only ever
    // read as the neighbour of trimmed or outside lanes.
    {
        const __m256i initv = halves(std::min(b.lo_last, Ls), std::min(b.hi_last, Ll));
        const __m256i zero = _mm256_setzero_si256();
        __m256i u = lane;
        for (std::int64_t k = 0; k <= nv; ++k, u = _mm256_add_epi32(u, four)) {
            const __m256i origin = _mm256_cmpeq_epi32(u, zero);
            const __m256i out = _mm256_cmpgt_epi32(u, initv);
            const __m256i gaps = _mm256_sub_epi32(u, _mm256_set1_epi32(1));
            const __m256i run = _mm256_add_epi32(_mm256_mullo_epi32(gaps, gev), gov);
            _mm256_store_si256(cm + k, _mm256_blendv_epi8(negv, zero, origin));
            _mm256_store_si256(cg + k, _mm256_blendv_epi8(_mm256_blendv_epi8(run, negv, origin), negv, out));
        }
        _mm256_store_si256(pm + nv, negv);
        _mm256_store_si256(pg + nv, negv);
    }

    fast_outcome out;
    std::int64_t lo = b.lo_last, hi = b.hi_last;
    __m256i mrow[cap] = {}, mprev[cap + 1] = {}, gprev[cap + 1] = {};
    __m256i best_row[track_best ? cap : 1] = {}, best_ext = _mm256_setzero_si256();
    for (std::int64_t r = 1; r <= Ls; ++r) {
        std::swap(pm, cm);
        std::swap(pg, cg);
        const std::int64_t ext_lo = std::min(lo, Ls - r), ext_hi = std::min(hi, Ll - r);
        const __m256i extv = halves(ext_lo, ext_hi);

        // Lower lanes look up the long letter's row, upper lanes the short letter's column.
        const __m256i tl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.tab_long + 32 * L[r - 1]));
        const __m256i ts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.tab_short + 32 * S[r - 1]));
        const __m256i tab_a = _mm256_permute2x128_si256(tl, ts, 0x20);
        const __m256i tab_b = _mm256_permute2x128_si256(tl, ts, 0x31);

        std::uint64_t below_lo = 0, below_hi = 0;
        __m256i vmax = floorv;
        __m256i s8 = _mm256_setzero_si256();
        __m256i u = lane;
#pragma GCC unroll 16
        for (std::int64_t k = 0; k < nv; ++k) {
            if ((k & 3) == 0) {
                const __m256i idx = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + r - 1 + 4 * k))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(L + r - 1 + 4 * k)), 1);
                s8 = _mm256_blendv_epi8(_mm256_shuffle_epi8(tab_a, idx), _mm256_shuffle_epi8(tab_b, idx),
                                        _mm256_slli_epi16(idx, 3));
            }
            const __m128i s4 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(s8, pick[k & 3]));
            const __m256i s = _mm256_min_epi32(_mm256_cvtepi8_epi32(s4), self_cap[k]);
            const __m256i mp = _mm256_load_si256(pm + k), gp = _mm256_load_si256(pg + k);
            const __m256i m = _mm256_add_epi32(s, _mm256_max_epi32(mp, gp));
            _mm256_store_si256(cm + k, m);
            mrow[k] = m;
            mprev[k] = mp;
            gprev[k] = gp;
            const __m256i low = _mm256_and_si256(_mm256_cmpgt_epi32(Tv, m), _mm256_cmpgt_epi32(Tv, mp));
            spread(_mm256_movemask_ps(_mm256_castsi256_ps(low)), k, below_lo, below_hi);
            if (track_best) vmax = _mm256_max_epi32(vmax, _mm256_blendv_epi8(m, floorv, _mm256_cmpgt_epi32(u, extv)));
            u = _mm256_add_epi32(u, four);
        }
        mprev[nv] = _mm256_load_si256(pm + nv);
        gprev[nv] = _mm256_load_si256(pg + nv);

        // Only the last row that beats top decides the best cell: keep its M values.
        const __m256i beats = _mm256_cmpgt_epi32(vmax, _mm256_set1_epi32(top));
        if (track_best && _mm256_testz_si256(beats, beats) == 0) {
            top = hmax(vmax);
            out.top_r = r;
            best_ext = extv;
            for (std::int64_t k = 0; k < nv; ++k) best_row[k] = mrow[k];
        }

        // A row without a trim keeps lo and hi; the G step reads them, so on such rows it need
        // not wait for the trim test (a predicted branch, not a data dependency).
        const bool trim_lo = ext_lo > 0 && ((below_lo >> ext_lo) & 1) != 0;
        const bool trim_hi = ext_hi > 0 && ((below_hi >> ext_hi) & 1) != 0;
        if (__builtin_expect(trim_lo || trim_hi, 0)) {
            if (trim_lo) lo = trimmed_end(below_lo, ext_lo);
            if (trim_hi) hi = trimmed_end(below_hi, ext_hi);
            if (lo == 0 && hi == 0) {
                out.died = true;
                break;
            }
        }

        // Lanes past lo / hi were trimmed, now or before, and read as NEG, as run_band leaves
        // them in all four rows; lanes past the live range but within lo / hi are never read.
        // So the stored rows keep whatever those lanes computed.
        const __m256i trimv = halves(lo - 1, hi - 1);
        u = lane;
        __m256i g_prev = _mm256_setzero_si256();
#pragma GCC unroll 16
        for (std::int64_t k = 0; k < nv; ++k) {
            __m256i next = _mm256_max_epi32(_mm256_add_epi32(_mm256_alignr_epi8(mprev[k + 1], mprev[k], 4), gov),
                                            _mm256_add_epi32(_mm256_alignr_epi8(gprev[k + 1], gprev[k], 4), gev));
            next = _mm256_blendv_epi8(next, dead_next[k], _mm256_cmpgt_epi32(u, trimv));
            const __m256i mc = mrow[k];
            const __m256i left = k == 0 ? mc : mrow[k - 1];
            __m256i g = _mm256_max_epi32(next, _mm256_add_epi32(_mm256_alignr_epi8(mc, left, 12), gov));
            if (k == 0)
                g = _mm256_blend_epi32(g, _mm256_max_epi32(next, _mm256_permute2x128_si256(next, next, 1)), 0x11);
            g = _mm256_max_epi32(g, _mm256_add_epi32(_mm256_alignr_epi8(g, floorv, 12), gev));
            g = _mm256_max_epi32(g, _mm256_add_epi32(_mm256_alignr_epi8(g, floorv, 8), ge2v));
            if (k > 0) g = _mm256_max_epi32(g, _mm256_add_epi32(_mm256_shuffle_epi32(g_prev, 0xFF), ge_run));
            _mm256_store_si256(cg + k, g);
            g_prev = g;
            u = _mm256_add_epi32(u, four);
        }
    }
    // The first cell of that row with the best M, in run_band's order: the lower half from its
    // edge in, then the upper half from the diagonal out.
    if (track_best && out.top_r > 0) {
        const __m256i want = _mm256_set1_epi32(top);
        std::uint64_t eq_lo = 0, eq_hi = 0;
        __m256i u = lane;
        for (std::int64_t k = 0; k < nv; ++k, u = _mm256_add_epi32(u, four)) {
            const __m256i eq =
                _mm256_andnot_si256(_mm256_cmpgt_epi32(u, best_ext), _mm256_cmpeq_epi32(best_row[k], want));
            spread(_mm256_movemask_ps(_mm256_castsi256_ps(eq)), k, eq_lo, eq_hi);
        }
        eq_lo &= ~std::uint64_t{1};
        out.top_c = eq_lo != 0 ? b.d1 - (63 - std::countl_zero(eq_lo)) : b.d1 + std::countr_zero(eq_hi);
    }
    out.top = top;
    out.hi = hi;
    out.M = reinterpret_cast<const std::uint8_t*>(cm);
    out.G = reinterpret_cast<const std::uint8_t*>(cg);
    return out;
}

template <bool track_best>
fast_outcome dispatch_fast(const fast_band& b, std::int32_t top) {
    switch (b.nv) {
    case 1: return run_band_fast<track_best, 1>(b, top);
    case 2: return run_band_fast<track_best, 2>(b, top);
    case 3: return run_band_fast<track_best, 3>(b, top);
    case 4: return run_band_fast<track_best, 4>(b, top);
    default: return run_band_fast<track_best, 0>(b, top);
    }
}

// Upper lane u of a row written by run_band_fast.
inline std::int32_t upper_lane(const std::uint8_t* row, std::int64_t u) {
    std::int32_t v;
    std::memcpy(&v, row + 32 * (u >> 2) + 4 * (4 + (u & 3)), sizeof v);
    return v;
}

// The 16 scores of A, C, G, T (codes 0..3) as int8 at 4 left + right, when they fit.
ZELK_AVX2 bool acgt_scores(__m128i& table) {
    const std::int64_t* const cells = gp_matrix[0];
    const __m256i hi = _mm256_set1_epi64x(127), lo = _mm256_set1_epi64x(-128);
    const __m256i low_dwords = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    __m256i wide = _mm256_setzero_si256();
    __m128i d[4];
    for (int x = 0; x < 4; ++x) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + 32 * x));
        wide = _mm256_or_si256(wide, _mm256_or_si256(_mm256_cmpgt_epi64(v, hi), _mm256_cmpgt_epi64(lo, v)));
        d[x] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, low_dwords));
    }
    table = _mm_packs_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
    return _mm256_testz_si256(wide, wide) != 0;
}

// Letters 1..n of a sequence read with `step` from base, into dst in reading order and padded
// with zeros; returns the OR of their codes. Chunks overlap at the end rather than reading a
// byte past the letters.
ZELK_AVX2 std::uint32_t copy_letters(std::uint8_t* dst, const std::uint8_t* base, std::int64_t n, int step) {
    for (std::int64_t p = 0; p < letter_pad; p += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n + p), _mm256_setzero_si256());
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // Letters i .. i + 15 (reading order) in order.
    auto chunk = [&](std::int64_t i) ZELK_AVX2 {
        return step > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i))
                        : _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base - i - 16)), reverse);
    };
    if (n >= 16) {
        __m128i any = _mm_setzero_si128();
        for (std::int64_t i = 0;; i += 16) {
            const std::int64_t at = std::min(i, n - 16);
            const __m128i v = chunk(at);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), v);
            any = _mm_or_si128(any, v);
            if (at == n - 16) break;
        }
        any = _mm_or_si128(any, _mm_srli_si128(any, 8));
        any = _mm_or_si128(any, _mm_srli_si128(any, 4));
        any = _mm_or_si128(any, _mm_srli_si128(any, 2));
        any = _mm_or_si128(any, _mm_srli_si128(any, 1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(any)) & 0xFF;
    }
    std::uint32_t codes = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        dst[i] = step > 0 ? base[i] : base[-1 - i];
        codes |= dst[i];
    }
    return codes;
}

// The table rows of every code that can occur (its bits all in the OR; the zero padding too),
// when their cells fit int8.
bool general_tables(std::uint32_t codes_long, std::uint32_t codes_short, bool long_is_left, std::int8_t* tab_long,
                    std::int8_t* tab_short) {
    for (std::uint32_t x = codes_long;; x = (x - 1) & codes_long) {
        std::memset(tab_long + 32 * x, 0, 32);
        if (x == 0) break;
    }
    for (std::uint32_t y = codes_short;; y = (y - 1) & codes_short) {
        std::memset(tab_short + 32 * y, 0, 32);
        if (y == 0) break;
    }
    const std::int64_t* const mat = gp_matrix[0];
    bool wide = false;
    for (std::uint32_t x = codes_long;; x = (x - 1) & codes_long) {
        for (std::uint32_t y = codes_short;; y = (y - 1) & codes_short) {
            const std::int64_t v = long_is_left ? mat[32 * x + y] : mat[32 * y + x];
            wide = wide || v < -128 || v > 127;
            tab_long[32 * x + y] = tab_short[32 * y + x] = static_cast<std::int8_t>(v);
            if (y == 0) break;
        }
        if (x == 0) break;
    }
    return !wide;
}

// Sets up the folded band of b in its buffer and returns whether it gives run_band's numbers
// exactly (the bounds above); false leaves the call to run_band.
ZELK_AVX2 bool prepare_fast(const band_run& b, bool long_is_left, int step, fast_band& fb) {
    const std::int64_t Ll = b.long_limit, Ls = b.short_limit, d1 = delta + 1;
    if (Ll + Ls > fast_max_letters) return false;
    const std::int64_t lo_last = d1, hi_last = b.W - 1 - d1;
    const std::int64_t nv = (std::max(std::min(lo_last, Ls - 1), std::min(hi_last, Ll - 1)) >> 2) + 1;
    if (nv > fast_max_vectors) return false;
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    constexpr std::int64_t gap_cap = std::int64_t{1} << 28;
    if (go < -gap_cap || go > gap_cap || ge < -gap_cap || ge > gap_cap) return false;
    const std::int64_t P = std::max({std::int64_t{128}, abs64(go), abs64(ge)});
    if ((Ll + Ls + 72) * P > (std::int64_t{1} << 29)) return false;

    auto* bytes = reinterpret_cast<std::uint8_t*>(b.buffer);
    bytes += (32 - reinterpret_cast<std::uintptr_t>(bytes) % 32) % 32;
    auto* const tab_long = reinterpret_cast<std::int8_t*>(bytes + rows_bytes);
    auto* const tab_short = tab_long + 32 * 32;
    std::uint8_t* const Lc = bytes + rows_bytes + 2 * 32 * 32;
    std::uint8_t* const Sc = Lc + ((Ll + letter_pad + 31) & ~std::int64_t{31});
    const std::int64_t used = Sc + ((Ls + letter_pad + 31) & ~std::int64_t{31}) - reinterpret_cast<std::uint8_t*>(b.buffer);
    if (used > b.buffer_cells * static_cast<std::int64_t>(sizeof(std::int64_t))) return false;
    const std::uint32_t codes_long = copy_letters(Lc, b.long_base, Ll, step);
    const std::uint32_t codes_short = copy_letters(Sc, b.short_base, Ls, step);
    if ((codes_long | codes_short) >= 32) return false;

    if ((codes_long | codes_short) < 4) {
        // A, C, G, T only: each table row from the 4 x 4 block by one shuffle, a whole row a
        // store (so that the band's row loads are forwarded from it).
        __m128i block;
        if (!acgt_scores(block)) return false;
        const __m128i transposed =
            _mm_shuffle_epi8(block, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
        const __m128i by_long = long_is_left ? block : transposed;   // score(long x, short y) at 4 x + y
        const __m128i by_short = long_is_left ? transposed : block;  // the same at 4 y + x
        for (int x = 0; x < 4; ++x) {
            const auto c = [x](int i) { return static_cast<char>(4 * x + i); };
            const __m128i pick = _mm_setr_epi8(c(0), c(1), c(2), c(3), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tab_long + 32 * x),
                                _mm256_zextsi128_si256(_mm_shuffle_epi8(by_long, pick)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tab_short + 32 * x),
                                _mm256_zextsi128_si256(_mm_shuffle_epi8(by_short, pick)));
        }
    } else if (!general_tables(codes_long, codes_short, long_is_left, tab_long, tab_short)) {
        return false;
    }

    const std::int64_t c = b.self_col;
    constexpr std::int64_t lo32 = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi32 = std::numeric_limits<std::int32_t>::max();
    fb = {Lc, Sc, tab_long, tab_short, bytes, Ll, Ls, d1, lo_last, hi_last,
          c >= 0 && c <= d1 ? d1 - c : -1, c >= d1 ? c - d1 : -1, nv,
          static_cast<std::int32_t>(go), static_cast<std::int32_t>(ge),
          static_cast<std::int32_t>(std::clamp(b.T, lo32, hi32))};
    return true;
}

template <int step, bool track_best>
band_outcome dispatch_band(band_run& b, bool long_is_left, std::int64_t top) {
    return long_is_left ? run_band<step, true, track_best>(b, top) : run_band<step, false, track_best>(b, top);
}

// Both extensions: returns whether a better cell was found, and its letter counts.
template <int step>
bool extend_band(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                 const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                 std::int64_t X, std::int64_t& best, cell_counts& at, band_buffer band) {
    if (left_limit <= 0 || right_limit <= 0 || delta < 0) return false;
    if (delta > band.count / 4 || !xdrop_band_fits(2 * delta + 3, band.count)) return false;
    const bool long_is_left = !(right_limit > left_limit);
    band_run b;
    b.long_base = long_is_left ? left + left_origin : right + right_origin;
    b.short_base = long_is_left ? right + right_origin : left + left_origin;
    b.long_limit = std::max(left_limit, right_limit);
    b.short_limit = std::min(left_limit, right_limit);
    b.W = 2 * delta + 3;
    b.T = -X;
    b.self_col = self_column(b.long_base, b.short_base, step, b.W);
    b.buffer = band.cells;
    b.buffer_cells = band.count;
    // A best of 0 or less never moves the end point off the caller's origin.
    const std::int64_t top = std::max<std::int64_t>(best, 0);
    fast_band fb;
    if (gv_xdrop_fast && cpu_has_avx2() && prepare_fast(b, long_is_left, step, fb)) {
        // No lane value reaches 2^29: a top clamped to 2^30 is never beaten either.
        const auto top32 = static_cast<std::int32_t>(std::min<std::int64_t>(top, 1 << 30));
        const fast_outcome out = dispatch_fast<true>(fb, top32);
        if (out.top_r < 0) return false;
        best = out.top;
        at = counts_of(out.top_r, out.top_c, long_is_left);
        return true;
    }
    const band_outcome out = dispatch_band<step, true>(b, long_is_left, top);
    if (out.top_r < 0) return false;
    best = out.top;
    at = counts_of(out.top_r, out.top_c, long_is_left);
    return true;
}

struct pass_end {
    std::int64_t k;         // the step that ended the pass, or lim
    std::int64_t best;
    std::int64_t best_at;   // step of the last rise above best, or -1
};

// One pass of a shifted run: steps k .. lim - 1 add cell(step) to sum, the first sum below
// floor ends the pass, and every sum above best before it becomes the best. The rise is taken
// without a branch (it follows the scores); the sums are unsigned so that they wrap as the
// plain loop's int64 sums do.
template <class Cell>
inline pass_end shifted_pass(const Cell& cell, std::int64_t k, std::int64_t lim, std::int64_t sum,
                             std::int64_t floor, std::int64_t best) {
    std::int64_t best_at = -1;
    std::uint64_t acc = static_cast<std::uint64_t>(sum);
    for (; k < lim; ++k) {
        acc += static_cast<std::uint64_t>(cell(k));
        const std::int64_t v = static_cast<std::int64_t>(acc);
        if (v < floor) break;
        const bool up = v > best;
        best = up ? v : best;
        best_at = up ? k : best_at;
    }
    return {k, best, best_at};
}

// Shift of the pass at position p of the order 1, -1, 2, -2, ... that follows pass 0.
inline std::int64_t shift_at(std::int64_t p) { return p % 2 == 0 ? p / 2 + 1 : -(p / 2 + 1); }

// Lanes 0..7 of a and 8..15 of b as 16 int16, saturated.
ZELK_AVX2 inline __m256i narrow(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

struct rest_of_passes {
    enum { none_acts, unknown, first_acting } what;
    std::int64_t position;   // first_acting: the position of that pass
};

// Pass 0 done, the passes from position p0 on all start at step k0 from one state (best, e),
// and a pass acts (changes anything) only if it rises above best or runs to lim: one that
// drops below floor first is a no-op, as is the identity pass. This runs all of them side by
// side, one int16 lane a shift, over letters A, C, G, T, and names the first in order that
// acts, so the caller skips the others; `unknown` when a letter is not ACGT, or the lanes would
// read past k_safe. Lane sums are the sums minus floor, clamped at the start to 256 beyond both
// 0 and best - floor: a clamped lane's first step (an int8 score) decides it as its true sum
// would, dropping or rising.
// Lane j reads R[k - delta + j] (dir 1, shift j - delta) or R[-k + delta - 15 + j] (dir -1,
// shift 15 - delta - j) against L[k] or L[-k].
template <int dir>
ZELK_AVX2 rest_of_passes parallel_passes(const std::uint8_t* L, const std::uint8_t* R, std::int64_t k0,
                                         std::int64_t k_safe, std::int64_t lim, std::int64_t p0,
                                         std::int64_t identity, std::int64_t best, std::int64_t e,
                                         std::int64_t floor, std::int64_t go, std::int64_t ge, __m128i table) {
    const std::int64_t d = delta;
    const std::int64_t B = best - floor;
    // Lane shifts, the lanes that stand for a shift (used) and those still to run (alive), and
    // the start sums, all in int32 (parallel_fits bounds them), then narrowed to int16.
    const __m256i lane_lo = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), eight = _mm256_set1_epi32(8);
    const __m256i dv = _mm256_set1_epi32(static_cast<int>(d));
    const __m256i idv = _mm256_set1_epi32(static_cast<int>(std::clamp<std::int64_t>(identity, -100, 100)));
    const __m256i p0v = _mm256_set1_epi32(static_cast<int>(p0)), ev = _mm256_set1_epi32(static_cast<int>(e));
    const __m256i gev = _mm256_set1_epi32(static_cast<int>(ge));
    const __m256i base = _mm256_set1_epi32(static_cast<int>(go + best - floor));
    const __m256i floor_v = _mm256_set1_epi32(static_cast<int>(std::min<std::int64_t>(0, B) - 256));
    const __m256i ceil_v = _mm256_set1_epi32(static_cast<int>(std::max<std::int64_t>(0, B) + 256));
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2), zero32 = _mm256_setzero_si256();
    __m256i live[2], used32[2], begin[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i j = h == 0 ? lane_lo : _mm256_add_epi32(lane_lo, eight);
        const __m256i sh =
            dir > 0 ? _mm256_sub_epi32(j, dv) : _mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(15), dv), j);
        const __m256i in_band = _mm256_cmpgt_epi32(_mm256_add_epi32(dv, one), _mm256_abs_epi32(sh));
        const __m256i up = _mm256_cmpgt_epi32(sh, zero32);
        const __m256i twice = _mm256_add_epi32(sh, sh);
        const __m256i pos_neg = _mm256_sub_epi32(_mm256_sub_epi32(zero32, twice), one);
        const __m256i pos = _mm256_blendv_epi8(pos_neg, _mm256_sub_epi32(twice, two), up);   // 2 s - 2 up, -2 s - 1 down
        const __m256i done = _mm256_or_si256(_mm256_cmpeq_epi32(sh, zero32), _mm256_cmpgt_epi32(p0v, pos));
        const __m256i skip = _mm256_or_si256(done, _mm256_cmpeq_epi32(sh, idv));
        used32[h] = in_band;
        live[h] = _mm256_andnot_si256(skip, in_band);
        const __m256i gap = _mm256_abs_epi32(_mm256_sub_epi32(sh, ev));
        const __m256i sum0 = _mm256_add_epi32(base, _mm256_mullo_epi32(gap, gev));
        begin[h] = _mm256_min_epi32(_mm256_max_epi32(sum0, floor_v), ceil_v);
    }
    __m256i alive = narrow(live[0], live[1]);
    __m256i sums = narrow(begin[0], begin[1]);
    const std::uint32_t used = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm256_castsi256_si128(narrow(used32[0], used32[1])),
                        _mm256_extracti128_si256(narrow(used32[0], used32[1]), 1))));
    const bool any = _mm256_testz_si256(alive, alive) == 0;
    const __m256i Bv = _mm256_set1_epi16(static_cast<short>(B)), zero = _mm256_setzero_si256();
    __m256i acted = zero;
    __m128i codes = _mm_setzero_si128();
    std::uint32_t lcodes = 0;
    std::int64_t k = k0;
    bool open = any;
    for (; open && k < k_safe; ++k) {
        const std::uint8_t lc = dir > 0 ? L[k] : L[-k];
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir > 0 ? R + k - d : R - k + d - 15));
        codes = _mm_or_si128(codes, rv);
        lcodes |= lc;
        const __m128i idx = _mm_add_epi8(rv, _mm_set1_epi8(static_cast<char>(4 * lc)));
        sums = _mm256_add_epi16(sums, _mm256_cvtepi8_epi16(_mm_shuffle_epi8(table, idx)));
        alive = _mm256_andnot_si256(_mm256_cmpgt_epi16(zero, sums), alive);
        const __m256i rise = _mm256_and_si256(alive, _mm256_cmpgt_epi16(sums, Bv));
        acted = _mm256_or_si256(acted, rise);
        alive = _mm256_andnot_si256(rise, alive);
        open = _mm256_testz_si256(alive, alive) == 0;
    }
    // The lane bytes that stood for a shift must all have been A, C, G or T.
    const std::uint32_t bad = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(codes, _mm_set1_epi8(3))));
    if ((bad & used) != 0 || lcodes > 3) return {rest_of_passes::unknown, 0};
    if (open) {
        if (k < lim) return {rest_of_passes::unknown, 0};
        acted = _mm256_or_si256(acted, alive);   // these ran to lim
    }
    const std::uint32_t hit = static_cast<std::uint32_t>(_mm256_movemask_epi8(acted));
    if (hit == 0) return {rest_of_passes::none_acts, 0};
    for (std::int64_t p = p0; p < 2 * d; ++p) {
        const std::int64_t sh = shift_at(p);
        const std::int64_t j = dir > 0 ? sh + d : 15 - d - sh;
        if (((hit >> (2 * j)) & 1) != 0) return {rest_of_passes::first_acting, p};
    }
    return {rest_of_passes::none_acts, 0};
}

// Whether parallel_passes may run for this state: int16 lanes hold every sum it compares.
inline bool parallel_fits(std::int64_t best, std::int64_t floor, std::int64_t go, std::int64_t ge) {
    constexpr std::int64_t m = std::int64_t{1} << 28, g = std::int64_t{1} << 20;
    return delta >= 1 && delta <= 7 && best > -m && best < m && floor > -m && floor < m && go > -g && go < g &&
           ge > -g && ge < g && best - floor > -30000 && best - floor < 30000;
}

// Pass s pairs left origin + k with right origin + s + k for k = restart step .. lim - 1.
// A new pass starts from the best alignment so far behind a gap of |s - e| letters (e the
// shift of the best), at the best step itself, so the best end's left letter is paired
// again on the new diagonal.
void shift_extend_right_plain(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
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
void shift_extend_left_plain(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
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

}  // namespace

void xdrop_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end, band_buffer band) {
    cell_counts at{};
    if (!extend_band<1>(left, left_origin, left_limit, right, right_origin, right_limit, X, best, at, band))
        return;
    best_left_end = left_origin + at.i;
    best_right_end = right_origin + at.j;
}

void xdrop_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin, band_buffer band) {
    cell_counts at{};
    if (!extend_band<-1>(left, left_origin, left_limit, right, right_origin, right_limit, X, best, at, band))
        return;
    best_left_begin = left_origin - at.i;
    best_right_begin = right_origin - at.j;
}

std::int64_t connect_tuples(const std::uint8_t* left, std::int64_t left_origin, std::int64_t a,
                            const std::uint8_t* right, std::int64_t right_origin, std::int64_t b,
                            std::int64_t D, band_buffer band) {
    if (a < 0 || b < 0) return -D;
    // No row beyond row 0: the end cell is the origin or one gap run.
    if (a == 0 && b == 0) return 0;
    if (a == 0 || b == 0) return params.gap_open + (a + b - 1) * params.gap_extend;
    if (delta < 0 || delta > band.count / 4) return -D;
    const std::int64_t diff = abs64(a - b);
    if (diff > band.count / 4 || !xdrop_band_fits(diff + 2 * delta + 3, band.count)) return -D;

    const bool long_is_left = !(b > a);
    band_run r;
    r.long_base = long_is_left ? left + left_origin : right + right_origin;
    r.short_base = long_is_left ? right + right_origin : left + left_origin;
    r.long_limit = std::max(a, b);
    r.short_limit = std::min(a, b);
    r.W = diff + 2 * delta + 3;
    r.T = -D;
    r.self_col = self_column(r.long_base, r.short_base, 1, r.W);
    r.buffer = band.cells;
    r.buffer_cells = band.count;
    fast_band fb;
    if (gv_xdrop_fast && cpu_has_avx2() && prepare_fast(r, long_is_left, 1, fb)) {
        const fast_outcome out = dispatch_fast<false>(fb, 0);
        if (out.died) return -D;
        // A trimmed lane keeps what it computed; run_band left NEG in the end cell's column.
        if (diff > out.hi) return NEG;
        return max2(upper_lane(out.M, diff), upper_lane(out.G, diff));
    }
    const band_outcome out = dispatch_band<1, false>(r, long_is_left, 0);
    if (out.died) return -D;
    // A trimmed end column holds NEG in both values, which keeps the bridge unaffordable
    // (unlike -D, a cost the caller could still pay).
    const std::int64_t end_col = diff + delta + 1;
    return max2(out.M[end_col], out.G[end_col]);
}

namespace {

// The plain routines' passes in their order and with their sums, except that a run of passes
// that change nothing is found side by side (parallel_passes) and skipped.
ZELK_AVX2 void shift_right_fast(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                                const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                                std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                                std::int64_t& best_right_end) {
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    const std::int64_t* const cells = gp_matrix[0];
    const std::int64_t identity = address(L) - address(R);
    const std::int64_t floor = -X;
    // The lanes read R[k - delta .. k - delta + 15]: up to right_limit.
    const std::int64_t k_safe = std::min(lim, right_limit + delta - 15);
    __m128i table = _mm_setzero_si128();
    bool parallel = acgt_scores(table);
    std::int64_t e = 0, k = 0, f = 0, at = 0;
    bool rose = false;
    auto pass = [&](std::int64_t s, std::int64_t sum) {
        const std::uint8_t* const Rs = R + s;
        auto cell = [&](std::int64_t j) { return cells[32 * L[j] + Rs[j]]; };
        const pass_end p = shifted_pass(cell, k, lim, sum, floor, best);
        k = p.k;
        if (p.best_at >= 0) {
            best = p.best;
            f = at = p.best_at;
            e = s;
            rose = true;
        }
    };
    if (identity != 0) pass(0, 0);
    for (std::int64_t pos = 0; pos < 2 * delta; ++pos) {
        const std::int64_t reached = k;
        k = f;
        if (reached >= lim) break;
        if (parallel && parallel_fits(best, floor, go, ge)) {
            const rest_of_passes r =
                parallel_passes<1>(L, R, k, k_safe, lim, pos, identity, best, e, floor, go, ge, table);
            if (r.what == rest_of_passes::none_acts) break;
            if (r.what == rest_of_passes::unknown) parallel = false;
            else pos = r.position;
        }
        const std::int64_t s = shift_at(pos);
        if (s != identity) pass(s, go + best + ge * abs64(s - e));
    }
    if (rose) {
        best_left_end = left_origin + at + 1;
        best_right_end = right_origin + e + at + 1;
    }
}

ZELK_AVX2 void shift_left_fast(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                               const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                               std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                               std::int64_t& best_right_begin) {
    const std::int64_t go = params.gap_open, ge = params.gap_extend;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    const std::int64_t* const cells = gp_matrix[0];
    const std::int64_t identity = address(R) - address(L);
    const std::int64_t floor = -X;
    // The lanes read R[-k + delta - 15 .. -k + delta]: back to -right_limit.
    const std::int64_t k_safe = std::min(lim, right_limit + delta - 14);
    __m128i table = _mm_setzero_si128();
    bool parallel = acgt_scores(table);
    std::int64_t e = 0, n = 0, k = 0;
    bool rose = false;
    auto pass = [&](std::int64_t s, std::int64_t sum) {
        if (s == identity) {
            k = n + 1;   // the pass ends at its first step, and that sum is never read
            return;
        }
        const std::uint8_t* const Rs = R - s;
        auto cell = [&](std::int64_t j) { return cells[32 * L[-j] + Rs[-j]]; };
        const pass_end p = shifted_pass(cell, n + 1, lim, sum, floor, best);
        k = p.k;
        if (p.best_at >= 0) {
            best = p.best;
            n = p.best_at;
            e = s;
            rose = true;
        }
    };
    pass(0, 0);
    for (std::int64_t pos = 0; pos < 2 * delta && k < lim; ++pos) {
        if (parallel && parallel_fits(best, floor, go, ge)) {
            // A pass that would start at lim ends the routine without a step.
            if (n + 1 >= lim) break;
            const rest_of_passes r =
                parallel_passes<-1>(L, R, n + 1, k_safe, lim, pos, identity, best, e, floor, go, ge, table);
            if (r.what == rest_of_passes::none_acts) break;
            if (r.what == rest_of_passes::unknown) parallel = false;
            else pos = r.position;
        }
        const std::int64_t s = shift_at(pos);
        pass(s, go + best + ge * abs64(s - e));
    }
    if (rose) {
        best_left_begin = left_origin - n;
        best_right_begin = right_origin - e - n;
    }
}

}  // namespace

// Without AVX2, or with the fast paths off, the plain routines run.
void shift_extend_right(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                        const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                        std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                        std::int64_t& best_right_end) {
    const std::int64_t lim = std::min(left_limit, right_limit) - delta;
    if (gv_xdrop_fast && delta >= 0 && lim > 0 && cpu_has_avx2())
        shift_right_fast(left, left_origin, lim, right, right_origin, right_limit, X, best, best_left_end,
                         best_right_end);
    else
        shift_extend_right_plain(left, left_origin, left_limit, right, right_origin, right_limit, X, best,
                                 best_left_end, best_right_end);
}

void shift_extend_left(const std::uint8_t* left, std::int64_t left_origin, std::int64_t left_limit,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                       std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                       std::int64_t& best_right_begin) {
    const std::int64_t lim = std::min(left_limit, right_limit) - delta;
    if (gv_xdrop_fast && delta >= 0 && lim > 0 && cpu_has_avx2())
        shift_left_fast(left, left_origin, lim, right, right_origin, right_limit, X, best, best_left_begin,
                        best_right_begin);
    else
        shift_extend_left_plain(left, left_origin, left_limit, right, right_origin, right_limit, X, best,
                                best_left_begin, best_right_begin);
}

}  // namespace zelk

#undef ZELK_AVX2
