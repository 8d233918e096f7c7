// The result output: the final MA list in the -d layout on the -o stream (else standard
// output), at most -O alignments, and the one check of the stream's write errors.
#pragma once

#include <cstdint>

#include "hits/ma.h"

namespace zelk {

void print_alignments(const MA* head);
// Flushes (and closes the -o file); a failed write anywhere in the output ends the run.
void close_output();

// The E-value length of the first file for an alignment in `left_chunk`.
std::int64_t evalue_first_length(std::int64_t left_chunk);

}  // namespace zelk
