// CreateData loads one multi-FASTA file, plain or gzip: letters as nucleotide codes with the
// chunks back to back, chunk names, sizes and offsets, and adds the file's strand-symmetric base
// and trinucleotide counts to the caller's accumulators. Letters before the first header belong to
// no chunk and are left out (with a warning). Errors end the process.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/memory.h"

namespace zelk {

struct sequence_data {
    owned<std::uint8_t[]> data;          // `size` codes
    std::int64_t size = 0;
    std::int64_t nbchunks = 0;
    owned<const char*[]> chunkname;      // into `names`, or the caller's file name text
    owned<char[]> names;                 // storage of the chunk names
    owned<std::int64_t[]> chunksize;
    owned<std::int64_t[]> chunkstart;
};

// base_counts: A, C, G, T; triplet_counts: 16*b1 + 4*b2 + b3. Reads `opened` when given (and
// closes it), else opens the file itself. A gzip file is read as its text (detected by content);
// other compressed files are refused.
void CreateData(const char* filename, sequence_data& out, std::int64_t base_counts[4],
                std::int64_t triplet_counts[64], std::FILE* opened = nullptr);

// fopen for reading, with "-" naming standard input (a stream of its own); nullptr on failure.
std::FILE* open_input(const char* filename);

}  // namespace zelk
