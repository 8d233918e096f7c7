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
// The thirteen statistics fields of `a` (cleared first) as stats_MA counts them, messages
// included, without the trinucleotide tables: for an MA whose entropy stays as it is.
void count_MA_stats(const std::uint8_t* left, const std::uint8_t* right, MA& a);

// A trinucleotide pair table that knows its cells in use, so that they are read and zeroed
// without a walk over all 4096: bit c of cols[r] is set once cell (r, c) is counted, bit r of
// rows once any cell of row r is.
struct pair_counts {
    std::int64_t cells[64][64] = {};
    std::uint64_t cols[64] = {};
    std::uint64_t rows = 0;
    // For the reader: f ln f of each background frequency f last met in that cell.
    double seen[64][64] = {};
    double term[64][64] = {};
};
// stats_MA with the pair counts going to `pairs` (clear when called) instead of the feature's
// table, which is left alone; `a` and the other three tables are cleared first.
void stats_MA_listed(const std::uint8_t* left, const std::uint8_t* right, MA& a, feature& f, pair_counts& pairs);

}  // namespace zelk
