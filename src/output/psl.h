// PSL block lists of an alignment: block count, sizes and the starts on both sequences,
// written to a stream (the output stream unless given) one field at a time. Each call walks
// the whole alignment again (re-aligning its regions) and stores no block list.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/params.h"
#include "hits/ma.h"

namespace zelk {

enum psl_field : std::int64_t { psl_left_starts = 1, psl_right_starts = 2, psl_sizes = 3, psl_count = 4 };

// left, right as for display_MA; left_offset is added to the first-sequence positions taken
// from the tuples. The lists are written "%ld," per block, the count as "%ld".
void PSL_MA(const std::uint8_t* left, const std::uint8_t* right, std::int64_t left_offset,
            const MA& a, std::int64_t selector, std::FILE* out = output_stream());

}  // namespace zelk
