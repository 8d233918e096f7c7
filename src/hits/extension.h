// Hit extension: turns finished tuple lists into scored alignments (MA) of the worker's list:
// joins tuples across gaps, skips or replaces tuples that pay better, extends the ends, and
// applies the score threshold, the -O rule and the low-complexity filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hits/tuple.h"
#include "hits/worker.h"

namespace zelk {

// What extending chains found, in the order one thread meets it, before any of it is applied:
// the walk of a chain never depends on the thresholds, only which of its runs become MAs does,
// so the runs are extended under a threshold known to be no higher than the real one and judged
// again, in order, when committed. A record is a run that was extended; a run that failed the
// ungapped pre-test under that lower threshold fails it under every later one and leaves none.
struct close_record {
    std::int64_t S = 0;           // the run's chained score
    std::int64_t total = 0;       // extended score, the one the -O rule counts
    MA* ma = nullptr;             // passed under the lower threshold; in no list yet
    bool prechecked = false;      // S had to exceed the threshold before the run was extended
    std::size_t text_before = 0;  // messages[0, text_before) come before this record
};
struct extension_result {
    std::vector<close_record> closes;
    std::string messages;         // warnings met on the way, written when committed
};

// Extends the chain of `tl` as chain_to_MA does, with `threshold` for every score test, and
// appends what it found to `out`; the feature is only read (left_offset, the chunk fields).
void chain_to_MA_deferred(tuple_list& tl, const std::uint8_t* left, std::int64_t left_len,
                          const std::uint8_t* right, std::int64_t right_len, const feature& f,
                          std::int64_t threshold, extension_result& out);
// chain_to_MA_deferred on each chain of `heads` in turn, each fetched from memory ahead of it.
void chain_to_MA_all(const std::vector<tuple*>& heads, const std::uint8_t* left,
                     std::int64_t left_len, const std::uint8_t* right, std::int64_t right_len,
                     const feature& f, std::int64_t threshold, extension_result& out);
// Applies `r` to the feature in its order: the pre-test and the -O rule against the thresholds
// as they are, the MAs that pass appended, the others freed, the messages written. Empties r.
void commit_extension(extension_result& r, feature& f);
// The hand-over walk at scan position right_pos (partial mode of flush_tuple_lists): moves the
// chains of the finished lists before the fifth active one and before f.tl_tail into `out`, in
// list order, and removes their lists. all: every list's chain (final mode). `tail`, when given,
// is the list that was last when the scan passed right_pos (f.tl_tail otherwise).
void take_finished_chains(feature& f, std::int64_t right_pos, bool all, std::vector<tuple*>& out,
                          tuple_list* tail = nullptr);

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
