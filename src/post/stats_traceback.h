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

}  // namespace zelk
