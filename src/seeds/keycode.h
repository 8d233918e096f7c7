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

}  // namespace zelk
