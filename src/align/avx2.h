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
ZELK_AVX2 inline bool acgt_scores(const xdrop_scoring& sc, __m128i& table) {
    table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sc.acgt));
    return sc.acgt_fits;
}

}  // namespace zelk
#endif
