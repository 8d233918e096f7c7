// Key index of the left sequence, one per seed: every keyed word, recorded by its END position,
// grouped by keycode so that all left occurrences of a keycode are one run, in increasing order.
// Low-complexity keycodes never enter it and over-represented ones are trimmed (-t). Memory
// follows the occurrences: a directory of run starts by keycode for light seeds, and for heavy
// ones a directory by the keycode's high bits over the (low bits, run start) of the keycodes
// that occur. The caller owns the result.
// Example, seed "####": ACGT at word ends 5, 9, 40 gives key_lookup(l, 0b00011011) = 5, 9, 40.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "base/memory.h"

namespace zelk {

// occ ends with this many -1 entries, so the scan may read a few entries past the end of any
// run (to prefetch the hits ahead) without a bound test.
inline constexpr std::int64_t listcompress_pad = 8;

// Ix: 32-bit entries (half the memory and the reads of the scan) unless the chunk is too long.
template <class Ix>
struct key_table {
    owned<Ix[]> occ;      // the runs back to back, then the pad
    owned<Ix[]> dir;      // (1 << dir_bits) + 1 starts: into occ (direct) or into keys
    owned<Ix[]> keys;     // two-level: (low bits, start in occ) per keycode, then (0, total)
};

struct key_list {
    std::int64_t shift = 0;       // keycode >> shift indexes dir; 0: dir holds the runs directly
    std::int64_t low_mask = 0;    // (1 << shift) - 1
    bool wide = false;
    key_table<std::int32_t> narrow;
    key_table<std::int64_t> wide_table;
    bool is_wide() const { return wide; }
};
// What the index keeps across the chunks of a worker: its tables are made per call, in
// proportion to what occurs; only the count of trimmed keycodes goes on.
struct key_tables {
    std::int64_t nb_keys_removed = 0;                    // over-represented keycodes dropped
};

inline constexpr std::int64_t narrow_key_len_max = std::numeric_limits<std::int32_t>::max() - 1;

// Runs job(0) .. job(n - 1), each once, on any threads in any order, and returns when all are
// done: how a caller lends its threads to one build, which stays free of them.
using run_jobs = std::function<void(std::int64_t n, const std::function<void(std::int64_t)>& job)>;

// Indexes left[0 .. len) with seed s; *entries (when given) receives the number of occurrences
// kept. Trimmed keycodes are counted in keys.nb_keys_removed. Chunks longer than
// narrow_key_len_max (or any chunk, with force_wide) get 64-bit entries. With ranges > 1 the
// passes over the words go by that many position ranges (fewer where the per-range counts would
// be large) through `run` (in order on this thread when null); the tables are the same bytes.
key_list CreateKeyList(const std::uint8_t* left, std::int64_t len, std::int64_t s, key_tables& keys,
                       std::int64_t* entries = nullptr, bool force_wide = false, std::int64_t ranges = 1,
                       const run_jobs* run = nullptr);

// Whether seed s leaves keycode k out of every index as low-complexity: from weight 12 the
// homopolymers and from weight 16 the words over two letters, on the seed's '#' and '@'
// positions keyed alone; with neither kind of position, keycode 0.
bool keycode_is_excluded(std::int64_t s, std::int64_t k);

// The run of left word ends of one keycode: at[0 .. bound).
template <class Ix>
struct key_run {
    const Ix* at = nullptr;
    std::int64_t bound = 0;
};

template <class Ix>
inline const key_table<Ix>& table_of(const key_list& l) {
    if constexpr (sizeof(Ix) == 4) return l.narrow;
    else return l.wide_table;
}

// The lookup costs up to three dependent reads (dir, keys, occ); the scan issues them ahead
// of use with these two prefetches, in this order, a few positions apart.
template <class Ix>
inline void key_prefetch_dir(const key_list& l, std::int64_t k) {
    __builtin_prefetch(table_of<Ix>(l).dir.get() + (k >> l.shift));
}
template <class Ix>
inline void key_prefetch_keys(const key_list& l, std::int64_t k) {
    if (l.shift == 0) return;
    const key_table<Ix>& t = table_of<Ix>(l);
    __builtin_prefetch(t.keys.get() + 2 * t.dir[k >> l.shift]);
}

template <class Ix>
inline key_run<Ix> key_lookup(const key_list& l, std::int64_t k) {
    const key_table<Ix>& t = table_of<Ix>(l);
    const std::int64_t h = k >> l.shift;
    if (l.shift == 0) {
        const std::int64_t b = t.dir[h];
        return {t.occ.get() + b, t.dir[h + 1] - b};
    }
    const Ix lo = static_cast<Ix>(k & l.low_mask);
    const Ix* e = t.keys.get() + 2 * t.dir[h];
    const Ix* const end = t.keys.get() + 2 * t.dir[h + 1];
    for (; e < end; e += 2)
        if (e[0] == lo) return {t.occ.get() + e[1], static_cast<std::int64_t>(e[3]) - e[1]};
    return {};
}

}  // namespace zelk
