// The result output: the final MA list in the -d layout on the -o stream (else standard
// output), at most -O alignments, and the one check of the stream's write errors.
#pragma once

#include <cstdint>
#include <vector>

#include "hits/ma.h"

namespace zelk {

// Reads gp_first, gp_second and, for reverse-strand MAs, data_rev; the list is left as it is.
// With more than one thread in the pool, -d 1 and -d 5 print blocks of consecutive alignments
// into memory on the pool, a few per thread at a time, and write them in list order.
// `order`, when given, is the same list as an array.
void print_alignments(const MA* head, const std::vector<sorted_MA>* order = nullptr);
// Among the `count` codes of `seq` from `offset`: lowercase letters (codes above 15), and N or n
// letters. Both are 0 when count <= 0.
std::int64_t count_lowercase(const std::uint8_t* seq, std::int64_t offset, std::int64_t count);
std::int64_t count_N(const std::uint8_t* seq, std::int64_t offset, std::int64_t count);
// Flushes (and closes the -o file); a failed write anywhere in the output ends the run.
void close_output();

// The E-value length of the first file for an alignment in `left_chunk`.
std::int64_t evalue_first_length(std::int64_t left_chunk);

}  // namespace zelk
