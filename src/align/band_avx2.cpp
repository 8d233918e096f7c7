#include "align/avx2.h"
#include "align/band_lanes.h"

#if ZELK_XDROP_AVX2
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace zelk {

namespace {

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
// Trimming moves lo and hi (the outermost live lane of each half) as band_plain moves its ends.
// There a trimmed column is NEG in all four rows; here a trimmed lane keeps what it computes,
// and a lane whose (u+1) neighbour is trimmed takes the terms of two NEGs instead. Lanes past
// the live range but within lo / hi are never read, and a lane past the band's edge reads as
// floor32.
//
// Exactness: when every matrix cell the letters present can pick fits int8, |gopen|, |gext|
// <= P and (Ll + Ls + 72) P <= 2^29, each value band_plain reaches lies in [NEG - 2^29, 2^29]: a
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

struct fast_outcome {
    bool died = false;
    std::int32_t top = 0;
    std::int64_t top_r = -1;
    std::int64_t top_c = -1;
    std::int64_t hi = 0;             // upper trim lane after the last row
    const std::uint8_t* M = nullptr; // the last row
    const std::uint8_t* G = nullptr;
};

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
        if (trim_ends(below_lo, below_hi, ext_lo, ext_hi, lo, hi)) {
            if (lo == 0 && hi == 0) {
                out.died = true;
                break;
            }
            // hi now says the end column is trimmed.
            if (!track_best && b.end_stop && hi < b.Ll - b.Ls) break;
        }

        // Lanes past lo / hi were trimmed, now or before, and read as NEG, as band_plain leaves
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
    // The first cell of that row with the best M, in band_plain's order: the lower half from its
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

// Bridges (no best cell to track) in 16-bit lanes: the same fold, 8 lanes a half per vector, so
// a typical bridge (delta 6, lengths within 8 of each other) is two vectors a row, held in
// registers from row to row. Every add saturates and dead16 stands for NEG and for the band's
// edge; a trimmed neighbour's (u+1) terms take the int16 floor as their cost.
//
// The lanes hold M'(u) = M(u) - u gext and G'(u) = G(u) - u gext (u the lane in its half). The
// recurrence keeps its shape with constant offsets, M' = s + max(M', G'), and the G(u-1) chain,
// a max-plus prefix on G, becomes a plain prefix max on G': no add in its steps, the longest
// chain of operations from one row to the next.
//   G'(u) = max(x'(v), v <= u),  x'(u) = max(M'(u-1) + gopen - gext,
//                                            M''(u+1) + gopen + gext, G''(u+1) + 2 gext)
// (' this row, '' the last one), the other half's x'(0) joining every lane, and the threshold
// is T - u gext in lane u.
//
// Exactness: without the self column, every value of a live lane from row 1 on is the score
// of a path from the origin (each live lane u >= 1 has M(u-1) + gopen among its terms, lane 0
// a live (u+1) neighbour in one half until the band dies), so it lies in [-B, B] with
// B = (Ll + Ls) P, P the largest |score|, |gopen|, |gext|; with the offsets (u < 40) in
// [-B - 40 P, B + 40 P]. A term built on dead16 starts afresh each row and gains at most an
// offset of 2 P, so it stays below -2^15 + 2 P. A lane trimmed or past the edge holds no more
// than B + 80 P (maxes of terms of at most Ll + Ls + 40 steps, offsets included), so its (u+1)
// terms, at the int16 floor's cost, stay below -2^14 + 8 P. Both lie under any path's term
// (at least -2^14 + 30 P) when (Ll + Ls + 72) P <= 2^14. The maxes then pick band_plain's values, and a threshold clamped to
// +-(2^14 + 1), less u gext, splits them as the int64 one does.
ZELK_AVX2 inline __m256i halves16(std::int64_t lo, std::int64_t hi) {
    const auto a = static_cast<short>(lo), b = static_cast<short>(hi);
    return _mm256_setr_epi16(a, a, a, a, a, a, a, a, b, b, b, b, b, b, b, b);
}

// wide: codes of 16 and more occur, so that each score needs both halves of its table row.
template <int NV, bool wide>
ZELK_AVX2 bridge16_outcome run_bridge16(const fast_band& b) {
    const std::uint8_t* const L = b.L;
    const std::uint8_t* const S = b.S;
    const std::int64_t Ll = b.Ll, Ls = b.Ls;

    const __m256i lane8 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi16(8);
    const __m256i deadv = _mm256_set1_epi16(dead16);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i gev = _mm256_set1_epi16(static_cast<short>(b.ge));
    const __m256i open_left = _mm256_set1_epi16(static_cast<short>(b.go - b.ge));
    const __m256i open_up = _mm256_set1_epi16(static_cast<short>(b.go + b.ge));
    const __m256i extend_up = _mm256_set1_epi16(static_cast<short>(2 * b.ge));
    const __m256i first_lane = _mm256_set1_epi16(0x0100);
    const __m256i Tv = _mm256_set1_epi16(static_cast<short>(b.T));

    // Row 0. A gap run of u letters from the origin is gopen + (u - 1) gext, gopen - gext in G'.
    __m256i Mp[NV], Gp[NV], lanes[NV], open_up_k[NV], extend_up_k[NV], T_lane[NV];
    {
        const __m256i initv = halves16(std::min(b.lo_last, Ls), std::min(b.hi_last, Ll));
        __m256i u = lane8;
        for (int k = 0; k < NV; ++k, u = _mm256_add_epi16(u, eight)) {
            const __m256i origin = _mm256_cmpeq_epi16(u, zero);
            const __m256i out = _mm256_cmpgt_epi16(u, initv);
            Mp[k] = _mm256_blendv_epi8(deadv, zero, origin);
            Gp[k] = _mm256_blendv_epi8(open_left, deadv, _mm256_or_si256(origin, out));
            lanes[k] = u;
            T_lane[k] = _mm256_sub_epi16(Tv, _mm256_mullo_epi16(u, gev));
        }
    }
    std::int64_t lo = b.lo_last, hi = b.hi_last;
    // The (u+1) terms of a lane trimmed or past the band's edge cost the int16 floor (above).
    auto set_dead = [&]() ZELK_AVX2 {
        const __m256i limit = halves16(lo, hi);
        for (int k = 0; k < NV; ++k) {
            const __m256i gone = _mm256_cmpgt_epi16(lanes[k], limit);
            open_up_k[k] = _mm256_blendv_epi8(open_up, deadv, gone);
            extend_up_k[k] = _mm256_blendv_epi8(extend_up, deadv, gone);
        }
    };
    set_dead();

    bridge16_outcome out;
    for (std::int64_t r = 1; r <= Ls; ++r) {
        const std::int64_t ext_lo = std::min(lo, Ls - r), ext_hi = std::min(hi, Ll - r);

        // Lower lanes look up the long letter's row, upper lanes the short letter's column.
        const __m256i tl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.tab_long + 32 * L[r - 1]));
        const __m256i ts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.tab_short + 32 * S[r - 1]));
        const __m256i tab_a = _mm256_permute2x128_si256(tl, ts, 0x20);
        const __m256i tab_b = _mm256_permute2x128_si256(tl, ts, 0x31);
        __m256i m[NV];
        for (int h = 0; 2 * h < NV; ++h) {
            const __m256i idx = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + r - 1 + 16 * h))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(L + r - 1 + 16 * h)), 1);
            __m256i s8 = _mm256_shuffle_epi8(tab_a, idx);
            if (wide) s8 = _mm256_blendv_epi8(s8, _mm256_shuffle_epi8(tab_b, idx), _mm256_slli_epi16(idx, 3));
            const __m256i sign = _mm256_cmpgt_epi8(zero, s8);
            m[2 * h] = _mm256_unpacklo_epi8(s8, sign);
            if (2 * h + 1 < NV) m[2 * h + 1] = _mm256_unpackhi_epi8(s8, sign);
        }
        for (int k = 0; k < NV; ++k) m[k] = _mm256_adds_epi16(m[k], _mm256_max_epi16(Mp[k], Gp[k]));

        // Lanes whose M is below the threshold in this row and the last, as bits of each half.
        std::uint64_t below_lo = 0, below_hi = 0;
        for (int h = 0; 2 * h < NV; ++h) {
            const __m256i a = _mm256_cmpgt_epi16(T_lane[2 * h], _mm256_max_epi16(m[2 * h], Mp[2 * h]));
            const __m256i c = 2 * h + 1 < NV
                                  ? _mm256_cmpgt_epi16(T_lane[2 * h + 1], _mm256_max_epi16(m[2 * h + 1], Mp[2 * h + 1]))
                                  : zero;
            const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(a, c)));
            below_lo |= static_cast<std::uint64_t>(bits & 0xFFFF) << (16 * h);
            below_hi |= static_cast<std::uint64_t>(bits >> 16) << (16 * h);
        }
        if (trim_ends(below_lo, below_hi, ext_lo, ext_hi, lo, hi)) {
            if (lo == 0 && hi == 0) {
                out.died = true;
                return out;
            }
            if (b.end_stop && hi < Ll - Ls) return out;
            set_dead();
        }

        // The (u+1) terms of the last row, one lane down; lane 0 of the first vector takes those
        // of both halves and no M(u-1) term.
        __m256i up[NV + 1];
        for (int k = 0; k < NV; ++k)
            up[k] = _mm256_max_epi16(_mm256_adds_epi16(Mp[k], open_up_k[k]), _mm256_adds_epi16(Gp[k], extend_up_k[k]));
        up[NV] = deadv;   // past the band's edge
        __m256i x[NV], y[NV];
        for (int k = 0; k < NV; ++k) {
            const __m256i next = _mm256_alignr_epi8(up[k + 1], up[k], 2);
            const __m256i left = _mm256_alignr_epi8(m[k], k == 0 ? deadv : m[k - 1], 14);
            x[k] = _mm256_max_epi16(next, _mm256_adds_epi16(left, open_left));
        }
        // The prefix max: y takes shifts 0..3 of x' and z shifts 0, 4, 8 and 12 of y, across the
        // vectors of the row; rows of more than two vectors add shift 16 of z.
        auto down = [&](const __m256i* v, int k, int d) ZELK_AVX2 {
            const __m256i below = k > 0 ? v[k - 1] : deadv;
            switch (d) {
            case 1: return _mm256_alignr_epi8(v[k], below, 14);
            case 2: return _mm256_alignr_epi8(v[k], below, 12);
            case 3: return _mm256_alignr_epi8(v[k], below, 10);
            default: return _mm256_alignr_epi8(v[k], below, 8);
            }
        };
        for (int k = 0; k < NV; ++k)
            y[k] = _mm256_max_epi16(_mm256_max_epi16(x[k], down(x, k, 1)), _mm256_max_epi16(down(x, k, 2), down(x, k, 3)));
        const __m256i other = _mm256_shuffle_epi8(_mm256_permute2x128_si256(x[0], x[0], 1), first_lane);
        __m256i g[NV];
        for (int k = 0; k < NV; ++k) {
            __m256i z = _mm256_max_epi16(_mm256_max_epi16(y[k], other), down(y, k, 4));
            if (k > 0) z = _mm256_max_epi16(z, _mm256_max_epi16(y[k - 1], down(y, k - 1, 4)));
            g[k] = z;
        }
        for (int k = NV - 1; k >= 2; --k) g[k] = _mm256_max_epi16(g[k], g[k - 2]);
        for (int k = 0; k < NV; ++k) {
            Mp[k] = m[k];
            Gp[k] = g[k];
        }
    }
    // A trimmed end column leaves NEG, as in band_plain.
    const std::int64_t end_lane = Ll - Ls;
    if (end_lane <= hi) {
        alignas(32) std::int16_t mv[16 * NV], gv[16 * NV];
        for (int k = 0; k < NV; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(mv + 16 * k), Mp[k]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(gv + 16 * k), Gp[k]);
        }
        const std::int64_t at = 16 * (end_lane >> 3) + 8 + (end_lane & 7);
        out.end = std::max<std::int64_t>(mv[at], gv[at]) + end_lane * b.ge;
    }
    return out;
}

template <bool wide>
bridge16_outcome dispatch_bridge16(const fast_band& b, std::int64_t nv16) {
    switch (nv16) {
    case 1: return run_bridge16<1, wide>(b);
    case 2: return run_bridge16<2, wide>(b);
    case 3: return run_bridge16<3, wide>(b);
    default: return run_bridge16<4, wide>(b);
    }
}

// Upper lane u of a row written by run_band_fast.
inline std::int32_t upper_lane(const std::uint8_t* row, std::int64_t u) {
    std::int32_t v;
    std::memcpy(&v, row + 32 * (u >> 2) + 4 * (4 + (u & 3)), sizeof v);
    return v;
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
bool general_tables(const std::int64_t* mat, std::uint32_t codes_long, std::uint32_t codes_short, bool long_is_left,
                    std::int8_t* tab_long, std::int8_t* tab_short, std::int64_t& score_max) {
    for (std::uint32_t x = codes_long;; x = (x - 1) & codes_long) {
        std::memset(tab_long + 32 * x, 0, 32);
        if (x == 0) break;
    }
    for (std::uint32_t y = codes_short;; y = (y - 1) & codes_short) {
        std::memset(tab_short + 32 * y, 0, 32);
        if (y == 0) break;
    }
    bool wide = false;
    for (std::uint32_t x = codes_long;; x = (x - 1) & codes_long) {
        for (std::uint32_t y = codes_short;; y = (y - 1) & codes_short) {
            const std::int64_t v = long_is_left ? mat[32 * x + y] : mat[32 * y + x];
            wide = wide || v < -128 || v > 127;
            score_max = std::max(score_max, abs64(v));
            tab_long[32 * x + y] = tab_short[32 * y + x] = static_cast<std::int8_t>(v);
            if (y == 0) break;
        }
        if (x == 0) break;
    }
    return !wide;
}

// Sets up the folded band of b in its buffer and returns whether it gives band_plain's numbers
// exactly (the bounds above); false leaves the call to band_plain.
ZELK_AVX2 bool prepare_fast(const band_run& b, fast_band& fb) {
    const bool long_is_left = b.long_is_left;
    const int step = b.step;
    const std::int64_t Ll = b.long_limit, Ls = b.short_limit, d1 = b.sc->delta + 1;
    if (Ll + Ls > fast_max_letters) return false;
    const std::int64_t lo_last = d1, hi_last = b.W - 1 - d1;
    const std::int64_t nv = (std::max(std::min(lo_last, Ls - 1), std::min(hi_last, Ll - 1)) >> 2) + 1;
    if (nv > fast_max_vectors) return false;
    const std::int64_t go = b.sc->gap_open, ge = b.sc->gap_extend;
    constexpr std::int64_t gap_cap = std::int64_t{1} << 28;
    if (go < -gap_cap || go > gap_cap || ge < -gap_cap || ge > gap_cap) return false;
    const std::int64_t P = std::max({std::int64_t{128}, abs64(go), abs64(ge)});
    if ((Ll + Ls + 72) * P > (std::int64_t{1} << 29)) return false;

    auto* bytes = reinterpret_cast<std::uint8_t*>(b.buffer.cells);
    bytes += (32 - reinterpret_cast<std::uintptr_t>(bytes) % 32) % 32;
    auto* const tab_long = reinterpret_cast<std::int8_t*>(bytes + rows_bytes);
    auto* const tab_short = tab_long + 32 * 32;
    std::uint8_t* const Lc = bytes + rows_bytes + 2 * 32 * 32;
    std::uint8_t* const Sc = Lc + ((Ll + letter_pad + 31) & ~std::int64_t{31});
    const std::uint8_t* const start = reinterpret_cast<const std::uint8_t*>(b.buffer.cells);
    const std::int64_t used = Sc + ((Ls + letter_pad + 31) & ~std::int64_t{31}) - start;
    if (used > b.buffer.count * static_cast<std::int64_t>(sizeof(std::int64_t))) return false;
    const std::uint32_t codes_long = copy_letters(Lc, b.long_base, Ll, step);
    const std::uint32_t codes_short = copy_letters(Sc, b.short_base, Ls, step);
    if ((codes_long | codes_short) >= 32) return false;

    std::int64_t score_max = 0;
    if ((codes_long | codes_short) < 4) {
        // A, C, G, T only: each table row from the 4 x 4 block by one shuffle, a whole row a
        // store (so that the band's row loads are forwarded from it).
        __m128i block;
        if (!acgt_scores(*b.sc, block)) return false;
        __m128i a = _mm_abs_epi8(block);   // -128 reads as 128 unsigned
        a = _mm_max_epu8(a, _mm_srli_si128(a, 8));
        a = _mm_max_epu8(a, _mm_srli_si128(a, 4));
        a = _mm_max_epu8(a, _mm_srli_si128(a, 2));
        a = _mm_max_epu8(a, _mm_srli_si128(a, 1));
        score_max = _mm_cvtsi128_si32(a) & 0xFF;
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
    } else if (!general_tables(b.sc->cells, codes_long, codes_short, long_is_left, tab_long, tab_short, score_max)) {
        return false;
    }

    const std::int64_t c = b.self_col;
    constexpr std::int64_t lo32 = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi32 = std::numeric_limits<std::int32_t>::max();
    fb = {Lc, Sc, tab_long, tab_short, bytes, Ll, Ls, d1, lo_last, hi_last,
          c >= 0 && c <= d1 ? d1 - c : -1, c >= d1 ? c - d1 : -1, nv,
          static_cast<std::int32_t>(go), static_cast<std::int32_t>(ge),
          static_cast<std::int32_t>(std::clamp(b.T, lo32, hi32)), score_max,
          (codes_long | codes_short) >= 16, b.end_stop};
    return true;
}

}  // namespace

bool band_avx2(const band_run& b, bool track_best, std::int64_t top, band_result& out) {
    fast_band fb;
    if (!prepare_fast(b, fb)) return false;
    if (track_best) {
        // No lane value reaches 2^29: a top clamped to 2^30 is never beaten either.
        const auto top32 = static_cast<std::int32_t>(std::min<std::int64_t>(top, 1 << 30));
        const fast_outcome o = dispatch_fast<true>(fb, top32);
        out.died = o.died;
        out.top = o.top;
        out.top_r = o.top_r;
        out.top_c = o.top_c;
        return true;
    }
    // The common bridge: short, narrow, not against itself.
    const std::int64_t P = std::max({fb.score_max, abs64(fb.go), abs64(fb.ge)});
    const std::int64_t nv16 = (std::max(std::min(fb.lo_last, fb.Ls - 1), std::min(fb.hi_last, fb.Ll - 1)) >> 3) + 1;
    if (b.self_col < 0 && nv16 <= bridge16_max_vectors && (fb.Ll + fb.Ls + 72) * P <= bridge16_bound) {
        fb.T = static_cast<std::int32_t>(std::clamp<std::int64_t>(b.T, -bridge16_bound - 1, bridge16_bound + 1));
        const bridge16_outcome o = fb.wide ? dispatch_bridge16<true>(fb, nv16) : dispatch_bridge16<false>(fb, nv16);
        ++xdrop_vector_runs.bridge16;
        out.died = o.died;
        if (!o.died) out.end = o.end;
        return true;
    }
    const fast_outcome o = dispatch_fast<false>(fb, 0);
    out.died = o.died;
    // A trimmed lane keeps what it computed; band_plain left NEG in the end cell's column.
    const std::int64_t end_lane = b.long_limit - b.short_limit;
    if (!o.died) out.end = end_lane > o.hi ? NEG : max2(upper_lane(o.M, end_lane), upper_lane(o.G, end_lane));
    return true;
}

}  // namespace zelk
#endif
