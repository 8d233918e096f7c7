// keycode(): the key of the word under seed s, read by the key index and the hit scan at every
// position. The caller guarantees seq[p .. p + gv_motif_span[s] - 1] are nucleotide codes
// (0..31) and that the seed table is built; allocation-free, so it can sit in the hot loops.
#pragma once

#include <cstdint>

#include "seeds/seed_pattern.h"
#include "sequence/nucleotide.h"

namespace zelk {

// 0 .. 2^weight - 1, the first pattern position most significant; -1 when the word holds an
// unindexable letter or one that a class or exact symbol rejects.
inline std::int64_t keycode(std::int64_t s, const std::uint8_t* seq, std::int64_t p) {
    const seed_step* step = gp_seed_steps[s].get();
    const std::uint8_t* word = seq + p;
    const std::int64_t span = gv_motif_span[s];
    std::int64_t key = 0;
    for (std::int64_t i = 0; i < span; ++i) {
        const std::uint8_t x = word[i];
        const std::int64_t v = step[i].value[x];
        // Jokers still test the letter: -l must keep soft-masked letters out of the whole word.
        if (v < 0 || unindexable_code[x] != 0) return -1;
        key = (key << step[i].shift) | v;
    }
    return key;
}

// The window forms' letter table: a code's two-bit base, plus 4 where no seed may cover the
// letter. Read when a window starts: -l may have changed that since the seeds were compiled.
inline void window_letters(std::uint8_t letter[32]) {
    for (std::size_t x = 0; x < 32; ++x)
        letter[x] = static_cast<std::uint8_t>((code_to_base[x] & 3) | (unindexable_code[x] != 0 ? 4 : 0));
}

// The key of a word under a seed's window form; `word` holds its bases, the last letter lowest
// (bits above the word's may be anything the masks drop).
inline std::int64_t window_key(const seed_window& sw, std::uint64_t word) {
    std::uint64_t key = 0;
    for (std::int64_t r = 0; r < sw.runs; ++r) key |= (word & sw.mask[r]) >> sw.shift[r];
    return static_cast<std::int64_t>(key);
}

// fn(j, keycode(s, seq, j)) for every j in [from, to) whose word has a key, j increasing;
// seq[from .. to + span - 1) must be codes. Where the seed has a window form, the letters
// are read once each into a rolling window instead of span times.
template <class Fn>
inline void for_each_keycode(std::int64_t s, const std::uint8_t* seq, std::int64_t from, std::int64_t to, Fn&& fn) {
    const seed_window sw = gp_seed_windows[s];   // a copy: fn's stores cannot alias it
    if (!sw.on) {
        for (std::int64_t j = from; j < to; ++j) {
            const std::int64_t k = keycode(s, seq, j);
            if (k >= 0) fn(j, k);
        }
        return;
    }
    if (from >= to) return;
    std::uint8_t letter[32];
    window_letters(letter);
    const std::int64_t span = gv_motif_span[s];
    const std::uint64_t keep = span == 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * span)) - 1;
    std::uint64_t w = 0;
    std::int64_t bad = from - 1;                          // the last letter no seed covers
    for (std::int64_t p = from; p < from + span - 1; ++p) {
        const std::uint8_t l = letter[seq[p]];
        w = w << 2 | (l & 3u);
        bad = (l & 4u) != 0 ? p : bad;
    }
    for (std::int64_t j = from; j < to; ++j) {
        const std::int64_t p = j + span - 1;
        const std::uint8_t l = letter[seq[p]];
        w = (w << 2 | (l & 3u)) & keep;
        bad = (l & 4u) != 0 ? p : bad;
        if (bad >= j) continue;
        fn(j, window_key(sw, w));
    }
}

}  // namespace zelk
