// The two passes of CreateData, apart so that the load benchmark can time each one. Pass 1
// checks the file and counts what pass 2 needs to size every array exactly; pass 2 must start
// from the beginning of the same, unchanged file. Both end the process on an error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sequence/fasta_reader.h"

namespace zelk {

struct fasta_census {
    std::int64_t letters = 0;      // letters of the records (or of the whole headerless file)
    std::int64_t headers = 0;
    std::int64_t name_bytes = 0;   // kept name bytes plus one terminator per header
};

fasta_census count_fasta(std::FILE* file, const char* filename);

// Allocates `out` from the census and fills it; adds the file's raw counts, not yet made
// strand-symmetric, to base_counts and triplet_counts.
void fill_fasta(std::FILE* file, const char* filename, const fasta_census& census, sequence_data& out,
                std::int64_t base_counts[4], std::int64_t triplet_counts[64]);

}  // namespace zelk
