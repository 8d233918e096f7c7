// What the AVX2 kernels (band_avx2.cpp, shift_avx2.cpp) share: the target attribute of their
// functions and the int8 table of the A, C, G, T scores. Empty where they are not built.
#pragma once

#include <cstdint>

#include "align/xdrop_kernels.h"

#if ZELK_XDROP_AVX2
#include <immintrin.h>

#define ZELK_AVX2 __attribute__((target("avx2")))

namespace zelk {

// The 16 scores of A, C, G, T (codes 0..3) as int8 at 4 left + right, when they fit.
ZELK_AVX2 inline bool acgt_scores(const std::int64_t* cells, __m128i& table) {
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

}  // namespace zelk
#endif
