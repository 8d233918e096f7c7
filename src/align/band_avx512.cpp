#include "align/band_lanes.h"

#if ZELK_XDROP_AVX2
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#define ZELK_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

namespace zelk {

namespace {

// The AVX2 kernel's two-vector bridge (run_bridge16<2> in band_avx2.cpp, which explains the
// offset lanes and why 16-bit lanes are exact) with the lower half in the low 256 bits and the
// upper half in the high 256 bits. Lanes move within a half by one word permute where the AVX2
// kernel needs an align across two vectors; the threshold test is one mask compare.
struct word_lanes {
    alignas(64) std::int16_t v[32];
};

// Lane u of each half takes lane u - d of its half (u >= d); the other lanes are masked.
constexpr word_lanes lanes_down(int d) {
    word_lanes t{};
    for (int i = 0; i < 32; ++i) t.v[i] = static_cast<std::int16_t>((i & 15) >= d ? i - d : i);
    return t;
}
constexpr word_lanes down1 = lanes_down(1), down2 = lanes_down(2), down3 = lanes_down(3);
constexpr word_lanes down4 = lanes_down(4), down8 = lanes_down(8), down12 = lanes_down(12);

// Lane u takes lane u + 1 of the first source; lane 15 of each half lane 15 of the second.
constexpr word_lanes lanes_up() {
    word_lanes t{};
    for (int i = 0; i < 32; ++i) t.v[i] = static_cast<std::int16_t>((i & 15) == 15 ? 32 + i : i + 1);
    return t;
}
constexpr word_lanes up1 = lanes_up();

// Every lane takes lane 1 of the other half.
constexpr word_lanes other_second() {
    word_lanes t{};
    for (int i = 0; i < 32; ++i) t.v[i] = static_cast<std::int16_t>(i < 16 ? 17 : 1);
    return t;
}
constexpr word_lanes other1 = other_second();

constexpr word_lanes lane_numbers() {
    word_lanes t{};
    for (int i = 0; i < 32; ++i) t.v[i] = static_cast<std::int16_t>(i & 15);
    return t;
}
constexpr word_lanes lane_u = lane_numbers();

constexpr __mmask32 from_lane(int d) { return ((0xFFFFu << d) & 0xFFFFu) * 0x10001u; }

ZELK_AVX512 inline __m512i load(const word_lanes& t) { return _mm512_load_si512(t.v); }

ZELK_AVX512 inline __m512i halves512(std::int64_t lo, std::int64_t hi) {
    return _mm512_mask_set1_epi16(_mm512_set1_epi16(static_cast<short>(lo)), 0xFFFF0000u, static_cast<short>(hi));
}

// Lane u takes lane u - d of its half, the lanes below d dead16.
ZELK_AVX512 inline __m512i down(__m512i v, const word_lanes& idx, int d, __m512i deadv) {
    return _mm512_mask_permutexvar_epi16(deadv, from_lane(d), load(idx), v);
}

// The lanes past lo / hi as a mask, and what it stops: a lane's (u+1) term where lane u + 1 is
// past (dead_next), and the other half's lane 0 term where its lane 1 is.
struct dead_masks {
    __mmask32 next;
    __mmask32 other_live;
};

ZELK_AVX512 inline dead_masks dead_lanes(__m512i u, std::int64_t lo, std::int64_t hi) {
    const __mmask32 next = _mm512_cmpgt_epi16_mask(_mm512_add_epi16(u, _mm512_set1_epi16(1)), halves512(lo, hi));
    const __mmask32 other_live = ((next & 0x10000u) ? 0u : 0xFFFFu) | ((next & 1u) ? 0u : 0xFFFF0000u);
    return {next, other_live};
}

// The row's G' is the prefix max of x'(v) = max(next(v), M'(v-1) + gopen - gext) and the
// other half's x'(0). Its first step takes the shifted terms straight from the (u+1) terms
// and from M' + gopen - gext rather than from x', and the second shifts of 4, 8 and 12: two
// lane permutes from one row to the next where the terms in the order written take four.
template <bool wide>
ZELK_AVX512 bridge16_outcome run_bridge512(const fast_band& b) {
    const std::uint8_t* const L = b.L;
    const std::uint8_t* const S = b.S;
    const std::int64_t Ll = b.Ll, Ls = b.Ls;

    const __m512i u = load(lane_u);
    const __m512i deadv = _mm512_set1_epi16(dead16);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i gev = _mm512_set1_epi16(static_cast<short>(b.ge));
    const __m512i open_left = _mm512_set1_epi16(static_cast<short>(b.go - b.ge));
    const __m512i open_up = _mm512_set1_epi16(static_cast<short>(b.go + b.ge));
    const __m512i extend_up = _mm512_set1_epi16(static_cast<short>(2 * b.ge));
    const __m512i T_lane = _mm512_sub_epi16(_mm512_set1_epi16(static_cast<short>(b.T)), _mm512_mullo_epi16(u, gev));
    const __m512i next_idx = load(up1), other_idx = load(other1);
    const __m512i idx1 = load(down1), idx2 = load(down2), idx3 = load(down3);

    // Row 0, and lane 16 of it, which row 1 reads as the (u+1) neighbour of lane 15 (later rows
    // only into lanes past the limits).
    __m512i Mp, Gp;
    __m512i up_top;
    {
        const __m512i initv = halves512(std::min(b.lo_last, Ls), std::min(b.hi_last, Ll));
        const __mmask32 origin = _mm512_cmpeq_epi16_mask(u, zero);
        const __mmask32 out = _mm512_cmpgt_epi16_mask(u, initv);
        Mp = _mm512_mask_mov_epi16(deadv, origin, zero);
        Gp = _mm512_mask_mov_epi16(open_left, origin | out, deadv);
        const __mmask32 out16 = _mm512_cmpgt_epi16_mask(_mm512_set1_epi16(16), initv);
        const __m512i g16 = _mm512_mask_mov_epi16(open_left, out16, deadv);
        up_top = _mm512_max_epi16(_mm512_adds_epi16(deadv, open_up), _mm512_adds_epi16(g16, extend_up));
    }
    std::int64_t lo = b.lo_last, hi = b.hi_last;
    dead_masks dead = dead_lanes(u, lo, hi);

    bridge16_outcome out;
    for (std::int64_t r = 1; r <= Ls; ++r) {
        const std::int64_t ext_lo = std::min(lo, Ls - r), ext_hi = std::min(hi, Ll - r);

        // Lower lanes look up the long letter's row, upper lanes the short letter's column.
        const __m256i tl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.tab_long + 32 * L[r - 1]));
        const __m256i ts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.tab_short + 32 * S[r - 1]));
        const __m256i idx = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S + r - 1))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(L + r - 1)), 1);
        __m256i s8 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(tl, ts, 0x20), idx);
        if (wide)
            s8 = _mm256_blendv_epi8(s8, _mm256_shuffle_epi8(_mm256_permute2x128_si256(tl, ts, 0x31), idx),
                                    _mm256_slli_epi16(idx, 3));
        const __m512i s = _mm512_cvtepi8_epi16(s8);
        const __m512i h = _mm512_max_epi16(Mp, Gp);
        const __m512i m = _mm512_adds_epi16(s, h);
        const __m512i mo = _mm512_adds_epi16(_mm512_adds_epi16(s, open_left), h);

        const __mmask32 below = _mm512_cmpgt_epi16_mask(T_lane, _mm512_max_epi16(m, Mp));
        if (trim_ends(below & 0xFFFFu, below >> 16, ext_lo, ext_hi, lo, hi)) {
            if (lo == 0 && hi == 0) {
                out.died = true;
                return out;
            }
            if (b.end_stop && hi < Ll - Ls) return out;
            dead = dead_lanes(u, lo, hi);
        }

        // next(v - k) for k = 0..3 is (u+1) term v - k + 1, kept where lane v - k is live.
        const __m512i up = _mm512_max_epi16(_mm512_adds_epi16(Mp, open_up), _mm512_adds_epi16(Gp, extend_up));
        const __mmask32 dn = dead.next;
        const __m512i n0 = _mm512_mask_mov_epi16(_mm512_permutex2var_epi16(up, next_idx, up_top), dn, deadv);
        const __m512i n1 = _mm512_mask_mov_epi16(deadv, from_lane(1) & ~(dn << 1), up);
        const __m512i n2 = _mm512_mask_permutexvar_epi16(deadv, from_lane(2) & ~(dn << 2), idx1, up);
        const __m512i n3 = _mm512_mask_permutexvar_epi16(deadv, from_lane(3) & ~(dn << 3), idx2, up);
        const __m512i other = _mm512_mask_permutexvar_epi16(deadv, dead.other_live, other_idx, up);
        const __m512i m1 = _mm512_mask_permutexvar_epi16(deadv, from_lane(1), idx1, mo);
        const __m512i m2 = _mm512_mask_permutexvar_epi16(deadv, from_lane(2), idx2, mo);
        const __m512i m3 = _mm512_mask_permutexvar_epi16(deadv, from_lane(3), idx3, mo);
        const __m512i m4 = down(mo, down4, 4, deadv);
        const __m512i y = _mm512_max_epi16(
            _mm512_max_epi16(_mm512_max_epi16(n1, other), _mm512_max_epi16(n0, n2)),
            _mm512_max_epi16(_mm512_max_epi16(n3, m1), _mm512_max_epi16(_mm512_max_epi16(m2, m3), m4)));
        Mp = m;
        Gp = _mm512_max_epi16(_mm512_max_epi16(y, down(y, down4, 4, deadv)),
                              _mm512_max_epi16(down(y, down8, 8, deadv), down(y, down12, 12, deadv)));
    }
    // A trimmed end column leaves NEG, as in band_plain.
    const std::int64_t end_lane = Ll - Ls;
    if (end_lane <= hi) {
        alignas(64) std::int16_t mv[32], gv[32];
        _mm512_store_si512(mv, Mp);
        _mm512_store_si512(gv, Gp);
        out.end = std::max<std::int64_t>(mv[16 + end_lane], gv[16 + end_lane]) + end_lane * b.ge;
    }
    return out;
}

}  // namespace

bridge16_outcome bridge16_avx512(const fast_band& b) {
    return b.wide ? run_bridge512<true>(b) : run_bridge512<false>(b);
}

}  // namespace zelk
#endif
