// The statistics traceback: walks an MA's columns (rebuilt by the banded re-alignment) and
// counts its mismatches by codon position, transitions, transversions and gaps, and the
// feature's four trinucleotide tables. The caller clears the MA's statistics fields and the
// tables first (clear_MA_stats).
#pragma once

#include <cstdint>

#include "hits/ma.h"
#include "hits/worker.h"

namespace zelk {

// left: the first-file chunk (or its reverse complement for a reverse-strand MA) from its
// start; right: the second-file chunk from its start; left_offset is added to every
// first-sequence position taken from the tuples (0 everywhere in the program).
void stats_MA(const std::uint8_t* left, const std::uint8_t* right, std::int64_t left_offset,
              MA& a, feature& f);
// Zeroes the thirteen statistics fields of `a` and the feature's four trinucleotide tables.
void clear_MA_stats(MA& a, feature& f);

// The base two letters are compared on: case folded, U read as T, ambiguity letters kept
// (N against N is identical). Two bases that differ only in bit 1 are a transition.
inline std::uint8_t compared_base(std::uint8_t code) {
    const std::uint8_t b = code & 15;
    return b == 7 ? 3 : b;
}
inline bool is_transition(std::uint8_t x, std::uint8_t y) {
    return (compared_base(x) ^ compared_base(y)) == 2;
}

}  // namespace zelk
