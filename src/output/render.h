// The -d 1 picture of an alignment: 80-column blocks of the two rows with their rulers,
// labels and marks, written to a stream (the output stream unless given). Each thread has its
// own line buffers; display_MA always ends on a flush, leaving them empty.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/params.h"
#include "hits/ma.h"

namespace zelk {

// left: the first-file chunk (its reverse complement when a.reverse) from its start;
// right: the second-file chunk from its start. Reverse-strand labels read
// gp_first->chunksize[a.left_chunk].
void display_MA(const std::uint8_t* left, const std::uint8_t* right, const MA& a,
                std::FILE* out = output_stream());

// Appends one column: the two row characters ('-' for a gap) with the positions their rulers
// may label, and the mark. Flushes when the block reaches 80 columns.
void display_column(char first, std::int64_t first_pos, char mark, char second,
                    std::int64_t second_pos);
// Writes the block (five lines and an empty one) to the stream of this thread's display_MA in
// progress, else the output stream, and clears the buffers; nothing when empty.
void flush_display_lines();
// The characters "%ld" prints for v.
std::int64_t count_digits(std::int64_t v);
// n pair columns from (i, j); left_chunk and reverse give the first ruler's labels.
void display_ungapped(const std::uint8_t* left, std::int64_t i, const std::uint8_t* right,
                      std::int64_t j, std::int64_t n, std::int64_t left_chunk, std::uint8_t reverse);

}  // namespace zelk
