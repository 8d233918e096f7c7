// Key index of the left sequence, one per seed: every keyed word, recorded by its END position,
// packed into listcompress so that all left occurrences of a keycode are one run. The per-keycode
// tables (key_tables) are kept by the caller and partly reset for the next chunk; the caller
// owns the result.
// Example, seed "####": ACGT at word ends 5, 9, 40 gives keycode_first[0b00011011] = b and
// listcompress[b..] = 5, 9, 40, then -1 (or the next keycode's run after an overflow packing).
#pragma once

#include <cstdint>
#include <limits>

#include "base/memory.h"

namespace zelk {

inline constexpr std::int64_t keycode_none = -1;
inline constexpr std::int64_t keycode_excluded = -2;   // low-complexity: never indexed
// listcompress ends with this many more -1 entries than it counts, so the scan may read a
// few entries past the end of any run (to prefetch the hits ahead) without a bound test.
inline constexpr std::int64_t listcompress_pad = 8;

inline constexpr std::int64_t keycode_list_max = 16384;

// The per-keycode tables of every seed, sized on first use and kept across chunks: where each
// keycode's run starts (K + 1 entries), its write cursor and its count (K each), and the
// keycodes the last chunk listed (up to keycode_list_max), so that only those need a reset.
struct key_tables {
    owned<std::int64_t[]> keycode_first[32];
    owned<std::int64_t[]> keycode_bucket[32];
    owned<std::int64_t[]> keycode_count[32];
    owned<std::int64_t[]> keycode_first_list_pos[32];   // keycode_list_max entries each
    std::int64_t keycode_list_count[32] = {};
    std::int64_t nb_keys_removed = 0;                    // over-represented keycodes dropped
};
// Allocates the listed-keycode tables; the others come with the first chunk of each seed.
void InitKeyTables(key_tables& keys);

// The packed runs of one seed: 32-bit entries (half the memory and the reads of the scan)
// unless the chunk is too long for them.
struct key_list {
    owned<std::int32_t[]> narrow;
    owned<std::int64_t[]> wide;
    bool is_wide() const { return static_cast<bool>(wide); }
};
inline constexpr std::int64_t narrow_key_len_max = std::numeric_limits<std::int32_t>::max() - 1;

// Indexes left[0 .. len) with seed s; *entries (when given) receives the number of entries.
// The tables of seed s in `keys` then map each keycode to its run, see key_lookup. Chunks
// longer than narrow_key_len_max (or any chunk, with force_wide) get 64-bit entries.
key_list CreateKeyList(const std::uint8_t* left, std::int64_t len, std::int64_t s, key_tables& keys,
                       std::int64_t* entries = nullptr, bool force_wide = false);

// The run of left word ends of one keycode: at[0], at[1], ... while r < bound and at[r] >= 0.
template <class Ix>
struct key_run {
    const Ix* at = nullptr;
    std::int64_t bound = 0;
};

// `first` is keycode_first of the seed, `listcompress` that seed's runs.
// After an overflow packing runs are back to back, so the next keycode's start bounds the
// run; otherwise every run ends with -1, and the next start (elsewhere in list order) is
// only a bound when it lies after this one.
template <class Ix>
inline key_run<Ix> key_lookup(const std::int64_t* first, const Ix* listcompress, std::int64_t k) {
    const std::int64_t b = first[k];
    if (b < 0) return {};
    const std::int64_t next = first[k + 1];
    return {listcompress + b, next >= b ? next - b : std::numeric_limits<std::int64_t>::max()};
}

}  // namespace zelk
