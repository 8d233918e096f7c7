#include "align/avx2.h"

#if ZELK_XDROP_AVX2
#include <algorithm>
#include <cstdint>

namespace zelk {

namespace {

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

// shifted_pass over letters A, C, G, T, 16 steps at a time: the prefix sums of a block in
// int16 lanes relative to the sum before it, the first one below floor ending the pass, the
// first maximum before it the rise if it beats best. The plain loop takes over at the end of
// the pass (fewer than 16 steps left), at a block holding another letter, and for sums that
// int16 offsets could not hold. Lane reads stay inside [k, lim), steps the plain loop may take.
// Step j reads L[j] and Rs[j] (dir 1) or L[-j] and Rs[-j] (dir -1).
template <int dir>
ZELK_AVX2 inline pass_end vector_pass(const std::uint8_t* L, const std::uint8_t* Rs, const std::int64_t* cells,
                                      __m128i table, std::int64_t k, std::int64_t lim, std::int64_t sum,
                                      std::int64_t floor, std::int64_t best) {
    constexpr std::int64_t wide = std::int64_t{1} << 40;
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i three = _mm_set1_epi8(3);
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const bool fits = floor > -wide && floor < wide && best > -wide && best < wide;
    std::int64_t best_at = -1;
    while (fits && k + 16 <= lim && sum > -wide && sum < wide) {
        __m128i lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir > 0 ? L + k : L - k - 15));
        __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir > 0 ? Rs + k : Rs - k - 15));
        if (dir < 0) {
            lv = _mm_shuffle_epi8(lv, reverse);
            rv = _mm_shuffle_epi8(rv, reverse);
        }
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_or_si128(lv, rv), three)) != 0) break;
        const __m128i idx = _mm_add_epi8(_mm_slli_epi16(lv, 2), rv);   // codes <= 3: no carry across bytes
        __m256i x = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(table, idx));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
        const __m256i low_total = _mm256_permute2x128_si256(x, x, 0x08);   // lanes 8..15: lane 7's sum
        x = _mm256_add_epi16(x, _mm256_unpackhi_epi64(_mm256_shufflehi_epi16(low_total, 0xFF),
                                                      _mm256_shufflehi_epi16(low_total, 0xFF)));
        // |x| <= 16 * 128, so clamping floor and best relative to sum keeps every comparison.
        const auto rel = [&](std::int64_t v) {
            return static_cast<short>(std::clamp<std::int64_t>(v - sum, -32768, 32767));
        };
        const std::uint32_t below = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi16(_mm256_set1_epi16(rel(floor)), x)));
        std::uint32_t above = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi16(x, _mm256_set1_epi16(rel(best)))));
        if ((below | above) != 0) {
            // Two mask bits a lane: the lanes before the first one below the floor.
            const int stop = below != 0 ? __builtin_ctz(below) / 2 : 16;
            if (stop < 16) above &= (std::uint32_t{1} << (2 * stop)) - 1;
            if (above != 0) {
                const __m256i before_stop = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(stop)), lane);
                const __m256i kept = _mm256_blendv_epi8(_mm256_set1_epi16(-32768), x, before_stop);
                __m128i m = _mm_max_epi16(_mm256_castsi256_si128(kept), _mm256_extracti128_si256(kept, 1));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
                const short top = static_cast<short>(_mm_extract_epi16(m, 0));
                const std::uint32_t at = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi16(kept, _mm256_set1_epi16(top))));
                best = sum + top;
                best_at = k + __builtin_ctz(at) / 2;
            }
            if (stop < 16) return {k + stop, best, best_at};
        }
        sum += static_cast<short>(_mm256_extract_epi16(x, 15));
        k += 16;
    }
    auto cell = [&](std::int64_t j) { return dir > 0 ? cells[32 * L[j] + Rs[j]] : cells[32 * L[-j] + Rs[-j]]; };
    const pass_end tail = shifted_pass(cell, k, lim, sum, floor, best);
    return {tail.k, tail.best, tail.best_at >= 0 ? tail.best_at : best_at};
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

// The first pass from position p0 on whose lane has its bit in `hit` (bits mask bits a lane).
template <int dir>
inline rest_of_passes first_in_order(std::uint32_t hit, int bits, std::int64_t p0, std::int64_t d) {
    if (hit == 0) return {rest_of_passes::none_acts, 0};
    for (std::int64_t p = p0; p < 2 * d; ++p) {
        const std::int64_t s = shift_at(p);
        const std::int64_t lane = dir > 0 ? s + d : 15 - d - s;
        if (((hit >> (bits * lane)) & 1) != 0) return {rest_of_passes::first_acting, p};
    }
    return {rest_of_passes::none_acts, 0};
}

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
                                         std::int64_t floor, std::int64_t go, std::int64_t ge, std::int64_t d,
                                         __m128i table) {
    const std::int64_t B = best - floor;
    // Lane shifts, the lanes that stand for a shift (used) and those still to run (alive), and
    // the start sums, all in int32 (parallel_costs_fit and parallel_fits bound them), then
    // narrowed to int16.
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
    // A lane leaves alive on a drop or a rise, and only a rise without a drop acts; both tests
    // read the sums alone, so that alive takes one operation a step.
    auto advance = [&](std::int64_t j) ZELK_AVX2 {
        const std::uint8_t lc = dir > 0 ? L[j] : L[-j];
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir > 0 ? R + j - d : R - j + d - 15));
        codes = _mm_or_si128(codes, rv);
        lcodes |= lc;
        const __m128i idx = _mm_add_epi8(rv, _mm_set1_epi8(static_cast<char>(4 * lc)));
        sums = _mm256_add_epi16(sums, _mm256_cvtepi8_epi16(_mm_shuffle_epi8(table, idx)));
        const __m256i drop = _mm256_cmpgt_epi16(zero, sums), over = _mm256_cmpgt_epi16(sums, Bv);
        acted = _mm256_or_si256(acted, _mm256_and_si256(alive, _mm256_andnot_si256(drop, over)));
        alive = _mm256_andnot_si256(_mm256_or_si256(drop, over), alive);
    };
    // Steps after every lane has left change nothing but the codes seen, so two steps go per
    // test; a code that is not ACGT there at worst sends the caller to the passes one by one.
    for (; open && k + 1 < k_safe; k += 2) {
        advance(k);
        advance(k + 1);
        open = _mm256_testz_si256(alive, alive) == 0;
    }
    for (; open && k < k_safe; ++k) {
        advance(k);
        open = _mm256_testz_si256(alive, alive) == 0;
    }
    // The lane bytes that stood for a shift must all have been A, C, G or T.
    const std::uint32_t bad = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(codes, _mm_set1_epi8(3))));
    if ((bad & used) != 0 || lcodes > 3) return {rest_of_passes::unknown, 0};
    if (open) {
        if (k < lim) return {rest_of_passes::unknown, 0};
        acted = _mm256_or_si256(acted, alive);   // these ran to lim
    }
    return first_in_order<dir>(static_cast<std::uint32_t>(_mm256_movemask_epi8(acted)), 2, p0, d);
}

ZELK_AVX2 inline __m256i w(std::int64_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }

// parallel_passes in int8 lanes, for the common state: 0 <= B <= 126 and gap costs <= 0, so
// that every start sum is at most B. A lane still to run holds a sum in [0, B] before its step
// (or its start sum, at least -128 once clamped), and that sum plus an int8 score saturates only
// where the true sum drops below 0 or rises above B as well. It names a pass that may act, never
// one after the first that acts: the caller runs the pass named. The letters are checked once
// at the end over all that the lanes read.
// Not inlined: in its callers' frames its loop ran short of registers.
template <int dir>
ZELK_AVX2 __attribute__((noinline)) rest_of_passes
parallel_passes8(const std::uint8_t* L, const std::uint8_t* R, std::int64_t k0, std::int64_t k_safe, std::int64_t lim,
                 std::int64_t p0, std::int64_t identity, std::int64_t best, std::int64_t e, std::int64_t floor,
                 std::int64_t go, std::int64_t ge, std::int64_t d, __m128i table) {
    const std::int64_t B = best - floor;
    const __m256i j = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i zero16 = _mm256_setzero_si256();
    const __m256i sh = dir > 0 ? _mm256_sub_epi16(j, w(d)) : _mm256_sub_epi16(w(15 - d), j);
    const __m256i in_band = _mm256_cmpgt_epi16(w(d + 1), _mm256_abs_epi16(sh));
    const __m256i twice = _mm256_add_epi16(sh, sh);
    const __m256i pos = _mm256_blendv_epi8(_mm256_sub_epi16(w(-1), twice), _mm256_sub_epi16(twice, w(2)),
                                           _mm256_cmpgt_epi16(sh, zero16));   // 2 s - 2 up, -2 s - 1 down
    const __m256i skip = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(sh, zero16), _mm256_cmpgt_epi16(w(p0), pos)),
                                         _mm256_cmpeq_epi16(sh, w(std::clamp<std::int64_t>(identity, -100, 100))));
    // A gap cost below -1024 a letter takes every lane with a gap below -128 either way.
    const __m256i gap_cost = _mm256_mullo_epi16(_mm256_abs_epi16(_mm256_sub_epi16(sh, w(e))),
                                                w(std::max<std::int64_t>(ge, -1024)));
    const __m256i begin16 = _mm256_adds_epi16(gap_cost, w(std::max<std::int64_t>(go + B, -32768)));
    const auto pack = [](__m256i v) ZELK_AVX2 {
        return _mm_packs_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    };
    __m128i alive = pack(_mm256_andnot_si256(skip, in_band));
    __m128i sums = pack(begin16);
    if (_mm_testz_si128(alive, alive) != 0) return {rest_of_passes::none_acts, 0};
    // Row x at 8 x: the scores of left code x against right codes 0..3 in its first 4 bytes (the
    // rest, read for other right codes only, is never used).
    alignas(16) std::uint8_t rows[48];
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), _mm_unpacklo_epi32(table, _mm_setzero_si128()));
    _mm_store_si128(reinterpret_cast<__m128i*>(rows + 16), _mm_unpackhi_epi32(table, _mm_setzero_si128()));
    _mm_store_si128(reinterpret_cast<__m128i*>(rows + 32), _mm_setzero_si128());
    const __m128i Bv = _mm_set1_epi8(static_cast<char>(B)), zero = _mm_setzero_si128();
    __m128i acted = zero;
    std::uint32_t lcodes = 0;
    std::int64_t k = k0;
    // The steps go in blocks that keep each lane's lowest and highest sum, and a lane leaves at
    // the end of a block where it went below 0 or above B. One that did both in a block is taken
    // for one that acts: the caller runs that pass itself, so the guess costs time only. A lane
    // whose sums stayed in [0, B] never saturated, and saturation only ever lifts a low sum, so
    // a lane that truly rose is always taken.
    const __m128i top = _mm_set1_epi8(127), bottom = _mm_set1_epi8(-128);
    __m128i low = top, high = bottom;
    const auto advance = [&](const std::uint8_t* l, const std::uint8_t* r) ZELK_AVX2 {
        const std::uint8_t lc = *l;
        lcodes |= lc;
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 8 * (lc & 3)));
        sums = _mm_adds_epi8(sums, _mm_shuffle_epi8(row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r))));
        low = _mm_min_epi8(low, sums);
        high = _mm_max_epi8(high, sums);
    };
    const auto settle = [&]() ZELK_AVX2 {
        const __m128i drop = _mm_cmpgt_epi8(zero, low), over = _mm_cmpgt_epi8(high, Bv);
        acted = _mm_or_si128(acted, _mm_and_si128(alive, over));
        alive = _mm_andnot_si128(_mm_or_si128(drop, over), alive);
        low = top;
        high = bottom;
        return _mm_testz_si128(alive, alive) == 0;
    };
    // Step t reads l[dir * t] and the 16 bytes from r + dir * t.
    const std::uint8_t* const l = L;
    const std::uint8_t* const r = dir > 0 ? R - d : R + d - 15;
    // Steps after every lane has left change nothing. Eight steps take their left letters from
    // one read, each broadcast from it (times 4, to index the table with the right letters).
    bool open = true;
    __m128i lcodes8 = zero;
    for (; open && k + 7 < k_safe; k += 8) {
        const __m128i lw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dir > 0 ? l + k : l - k - 7));
        lcodes8 = _mm_or_si128(lcodes8, lw);
        const __m128i l4 = _mm_slli_epi16(lw, 2);   // codes <= 3: no carry across bytes
        for (int i = 0; i < 8; ++i) {
            const __m128i lc4 = _mm_shuffle_epi8(l4, _mm_set1_epi8(static_cast<char>(dir > 0 ? i : 7 - i)));
            const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + dir * (k + i)));
            sums = _mm_adds_epi8(sums, _mm_shuffle_epi8(table, _mm_add_epi8(rv, lc4)));
            low = _mm_min_epi8(low, sums);
            high = _mm_max_epi8(high, sums);
        }
        open = settle();
    }
    if (_mm_testz_si128(lcodes8, _mm_set1_epi8(static_cast<char>(0xFC))) == 0) lcodes = 0xFF;
    for (; open && k + 3 < k_safe; k += 4) {
        for (int i = 0; i < 4; ++i) advance(l + dir * (k + i), r + dir * (k + i));
        open = settle();
    }
    for (; open && k < k_safe; ++k) {
        advance(l + dir * k, r + dir * k);
        open = settle();
    }
    // The right letters of the lanes that stood for a shift, steps k0 .. k - 1, lie inside the
    // 16-byte reads of those steps: read again at every 16th step and at the last.
    __m128i codes = zero;
    const auto at = [&](std::int64_t t) ZELK_AVX2 {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(dir > 0 ? R + t - d : R - t + d - 15));
    };
    for (std::int64_t t = k0; t < k; t += 16) codes = _mm_or_si128(codes, at(t));
    if (k > k0) codes = _mm_or_si128(codes, at(k - 1));
    // A letter that is not ACGT, maybe in a lane that stands for no shift: the int16 lanes
    // tell those apart.
    if (lcodes > 3 || _mm_movemask_epi8(_mm_cmpgt_epi8(codes, _mm_set1_epi8(3))) != 0)
        return {rest_of_passes::unknown, 0};
    if (open) {
        if (k < lim) return {rest_of_passes::unknown, 0};
        acted = _mm_or_si128(acted, alive);   // these ran to lim
    }
    return first_in_order<dir>(static_cast<std::uint32_t>(_mm_movemask_epi8(acted)), 1, p0, d);
}

// Whether parallel_passes may run with these costs, and then for this best: int16 lanes hold
// every sum it compares. parallel_passes8 takes states with 0 <= best - floor <= 126 where gaps
// cost.
inline bool parallel_costs_fit(std::int64_t floor, std::int64_t go, std::int64_t ge, std::int64_t delta) {
    constexpr std::int64_t m = std::int64_t{1} << 28, g = std::int64_t{1} << 20;
    return delta >= 1 && delta <= 7 && floor > -m && floor < m && go > -g && go < g && ge > -g && ge < g;
}
inline bool parallel_fits(std::int64_t best, std::int64_t floor) {
    constexpr std::int64_t m = std::int64_t{1} << 28;
    return best > -m && best < m && best - floor > -30000 && best - floor < 30000;
}
inline bool byte_lanes_fit(std::int64_t best, std::int64_t floor) {
    return best - floor >= 0 && best - floor <= 126;
}

}  // namespace

// The plain routines' passes in their order and with their sums, except that a run of passes
// that change nothing is found side by side (parallel_passes) and skipped.
ZELK_AVX2 void shift_right_avx2(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                                const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                                std::int64_t X, std::int64_t& best, std::int64_t& best_left_end,
                                std::int64_t& best_right_end, const xdrop_scoring& sc) {
    const std::int64_t go = sc.gap_open, ge = sc.gap_extend, delta = sc.delta;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    const std::int64_t* const cells = sc.cells;
    const std::int64_t identity = address(L) - address(R);
    const std::int64_t floor = -X;
    // The lanes read R[k - delta .. k - delta + 15]: up to right_limit.
    const std::int64_t k_safe = std::min(lim, right_limit + delta - 15);
    __m128i table = _mm_setzero_si128();
    const bool int8_scores = acgt_scores(sc, table);
    bool parallel = int8_scores && parallel_costs_fit(floor, go, ge, delta);
    const bool gaps_cost = go <= 0 && ge <= 0;
    std::int64_t e = 0, k = 0, f = 0, at = 0;
    bool rose = false;
    auto pass = [&](std::int64_t s, std::int64_t sum) {
        const std::uint8_t* const Rs = R + s;
        auto cell = [&](std::int64_t j) { return cells[32 * L[j] + Rs[j]]; };
        const pass_end p = int8_scores ? vector_pass<1>(L, Rs, cells, table, k, lim, sum, floor, best)
                                       : shifted_pass(cell, k, lim, sum, floor, best);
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
        if (parallel && parallel_fits(best, floor)) {
            rest_of_passes r{rest_of_passes::unknown, 0};
            if (gaps_cost && byte_lanes_fit(best, floor))
                r = parallel_passes8<1>(L, R, k, k_safe, lim, pos, identity, best, e, floor, go, ge, delta, table);
            if (r.what == rest_of_passes::unknown)
                r = parallel_passes<1>(L, R, k, k_safe, lim, pos, identity, best, e, floor, go, ge, delta, table);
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

ZELK_AVX2 void shift_left_avx2(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                               const std::uint8_t* right, std::int64_t right_origin, std::int64_t right_limit,
                               std::int64_t X, std::int64_t& best, std::int64_t& best_left_begin,
                               std::int64_t& best_right_begin, const xdrop_scoring& sc) {
    const std::int64_t go = sc.gap_open, ge = sc.gap_extend, delta = sc.delta;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    const std::int64_t* const cells = sc.cells;
    const std::int64_t identity = address(R) - address(L);
    const std::int64_t floor = -X;
    // The lanes read R[-k + delta - 15 .. -k + delta]: back to -right_limit.
    const std::int64_t k_safe = std::min(lim, right_limit + delta - 14);
    __m128i table = _mm_setzero_si128();
    const bool int8_scores = acgt_scores(sc, table);
    bool parallel = int8_scores && parallel_costs_fit(floor, go, ge, delta);
    const bool gaps_cost = go <= 0 && ge <= 0;
    std::int64_t e = 0, n = 0, k = 0;
    bool rose = false;
    auto pass = [&](std::int64_t s, std::int64_t sum) {
        if (s == identity) {
            k = n + 1;   // the pass ends at its first step, and that sum is never read
            return;
        }
        const std::uint8_t* const Rs = R - s;
        auto cell = [&](std::int64_t j) { return cells[32 * L[-j] + Rs[-j]]; };
        const pass_end p = int8_scores ? vector_pass<-1>(L, Rs, cells, table, n + 1, lim, sum, floor, best)
                                       : shifted_pass(cell, n + 1, lim, sum, floor, best);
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
        if (parallel && parallel_fits(best, floor)) {
            // A pass that would start at lim ends the routine without a step.
            if (n + 1 >= lim) break;
            rest_of_passes r{rest_of_passes::unknown, 0};
            if (gaps_cost && byte_lanes_fit(best, floor))
                r = parallel_passes8<-1>(L, R, n + 1, k_safe, lim, pos, identity, best, e, floor, go, ge, delta, table);
            if (r.what == rest_of_passes::unknown)
                r = parallel_passes<-1>(L, R, n + 1, k_safe, lim, pos, identity, best, e, floor, go, ge, delta, table);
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

ZELK_AVX2 std::int64_t ungapped_avx2(const std::uint8_t* left, const std::uint8_t* right, std::int64_t n,
                                     const xdrop_scoring& sc) {
    __m128i table = _mm_setzero_si128();
    if (n < 8 || !acgt_scores(sc, table)) return ungapped_plain(left, right, n, sc);
    // Scores + 128 as bytes, so that one unsigned sum of absolute differences adds 8 of them.
    const __m128i bias = _mm_set1_epi8(-128), zero = _mm_setzero_si128();
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i codes = zero, sums = zero;
    const auto add = [&](__m128i lv, __m128i rv, __m128i keep) ZELK_AVX2 {
        codes = _mm_or_si128(codes, _mm_or_si128(lv, rv));
        const __m128i idx = _mm_add_epi8(_mm_slli_epi16(lv, 2), rv);   // codes <= 3: no carry across bytes
        const __m128i v = _mm_and_si128(_mm_shuffle_epi8(table, idx), keep);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_xor_si128(v, bias), zero));
    };
    const auto at = [](const std::uint8_t* p) ZELK_AVX2 { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto half = [](const std::uint8_t* p) ZELK_AVX2 {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    std::int64_t blocks = 1;
    if (n < 16) {
        // The first 8 pairs and the last 8, the last without those the first hold.
        const __m128i keep = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(8), lane),
                                          _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(23 - n))));
        add(_mm_unpacklo_epi64(half(left), half(left + n - 8)), _mm_unpacklo_epi64(half(right), half(right + n - 8)),
            keep);
    } else {
        const __m128i all = _mm_set1_epi8(-1);
        std::int64_t k = 0;
        for (blocks = 0; k + 16 <= n; k += 16, ++blocks) add(at(left + k), at(right + k), all);
        if (k < n) {
            // The last 16 pairs again, those counted already kept at 0.
            add(at(left + n - 16), at(right + n - 16),
                _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(15 - (n - k)))));
            ++blocks;
        }
    }
    if (_mm_testz_si128(codes, _mm_set1_epi8(static_cast<char>(0xFC))) == 0) return ungapped_plain(left, right, n, sc);
    const std::int64_t total = _mm_cvtsi128_si64(sums) + _mm_extract_epi64(sums, 1);
    return total - 128 * 16 * blocks;
}

}  // namespace zelk
#endif
