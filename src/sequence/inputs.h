// The loaded inputs of the run: both files with their composition counts, the reverse
// complement of the first file and its dots table. Written by the run driver before the
// workers start, read-only afterwards; never freed. In a one-file run gp_first points at the
// second-file record and gp_first_counts at the second file's counts.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "sequence/fasta_reader.h"

namespace zelk {

struct composition_counts {
    std::int64_t base[4] = {};
    std::int64_t triplet[64] = {};
};

inline sequence_data gv_files[2];                 // as loaded: first, second
inline composition_counts gv_counts[2];
inline const sequence_data* gp_first = &gv_files[0];
inline const sequence_data* gp_second = &gv_files[1];
inline composition_counts* gp_first_counts = &gv_counts[0];
inline composition_counts* gp_second_counts = &gv_counts[1];
inline owned<std::uint8_t[]> data_rev;            // only when -r is not 0
inline owned<std::int64_t[]> dots_table;

}  // namespace zelk
