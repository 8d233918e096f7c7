// Hit extension: turns finished tuple lists into scored alignments (MA) of the worker's list:
// joins tuples across gaps, skips or replaces tuples that pay better, extends the ends, and
// applies the score threshold, the -O rule and the low-complexity filter.
#pragma once

#include <cstdint>

#include "hits/tuple.h"
#include "hits/worker.h"

namespace zelk {

enum class flush_mode { partial, final_all };

// partial: the extension sub-thread, on the lists that can no longer grow, given the scan
// position and the tuple-list tail as they were when the sub-thread was started; it never
// touches the list at `tail` or after it. final_all: the worker after the join, every list
// (right_pos and tail are then ignored). The permanent empty first list always stays.
void flush_tuple_lists(const std::uint8_t* left, std::int64_t left_len, const std::uint8_t* right,
                       std::int64_t right_len, flush_mode mode, feature& f, std::int64_t right_pos,
                       tuple_list* tail);

void chain_to_MA(tuple_list& tl, const std::uint8_t* left, std::int64_t left_len,
                 const std::uint8_t* right, std::int64_t right_len, feature& f);
std::int64_t tuple_score(const tuple& t, const std::uint8_t* left, const std::uint8_t* right,
                         std::int64_t left_offset);
double segment_entropy(const std::uint8_t* seq, std::int64_t start, std::int64_t n);
void check_O_limit(feature& f, std::int64_t score);

}  // namespace zelk
