#include "align/xdrop_kernels.h"

#include <cstdint>

namespace zelk {

namespace {

// 0, 1, -1, 2, -2, ...
inline std::int64_t next_shift(std::int64_t s) { return s > 0 ? -s : 1 - s; }

}  // namespace

// Pass s pairs left origin + k with right origin + s + k for k = restart step .. lim - 1.
// A new pass starts from the best alignment so far behind a gap of |s - e| letters (e the
// shift of the best), at the best step itself, so the best end's left letter is paired
// again on the new diagonal.
void shift_right_plain(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                       const std::uint8_t* right, std::int64_t right_origin, std::int64_t X,
                       std::int64_t& best, std::int64_t& best_left_end, std::int64_t& best_right_end,
                       const xdrop_scoring& sc) {
    const std::int64_t go = sc.gap_open, ge = sc.gap_extend, delta = sc.delta;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    const std::int64_t* const cells = sc.cells;
    // On this shift every step would pair a letter with itself.
    const std::int64_t identity = address(L) - address(R);
    std::int64_t e = 0, k = 0, reached = 0, sum = 0, s = 0;
    while (reached < lim) {
        if (s != 0) sum = go + best + ge * abs64(s - e);
        std::int64_t f = k;
        // On the identity diagonal the pass ends at its first step; its sum is never read.
        if (s != identity) {
            for (; k < lim; ++k) {
                sum += cells[32 * L[k] + R[s + k]];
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
void shift_left_plain(const std::uint8_t* left, std::int64_t left_origin, std::int64_t lim,
                      const std::uint8_t* right, std::int64_t right_origin, std::int64_t X,
                      std::int64_t& best, std::int64_t& best_left_begin, std::int64_t& best_right_begin,
                      const xdrop_scoring& sc) {
    const std::int64_t go = sc.gap_open, ge = sc.gap_extend, delta = sc.delta;
    const std::uint8_t* const L = left + left_origin;
    const std::uint8_t* const R = right + right_origin;
    const std::int64_t* const cells = sc.cells;
    const std::int64_t identity = address(R) - address(L);
    std::int64_t e = 0, n = 0, k = 0, sum = 0, s = 0;
    while (k < lim) {
        if (s != 0) sum = go + best + ge * abs64(s - e);
        for (k = n + 1; k < lim; ++k) {
            sum += cells[32 * L[-k] + R[-s - k]];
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

std::int64_t ungapped_plain(const std::uint8_t* left, const std::uint8_t* right, std::int64_t n,
                           const xdrop_scoring& sc) {
    std::int64_t s = 0;
    for (std::int64_t k = 0; k < n; ++k) s += sc.cells[32 * left[k] + right[k]];
    return s;
}

}  // namespace zelk
