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

// Chains extended early: those finished behind a long-lived list, extended at once so that
// their tuples go, while their results wait in a placeholder list for the walk that reaches
// their place in the list. One block holds the records of one piece of such chains, in list
// order; chain i owns records [close_end[i - 1], close_end[i]) and messages
// [text_end[i - 1], text_end[i]).
struct early_block {
    extension_result result;
    std::vector<std::size_t> close_end;
    std::vector<std::size_t> text_end;
    std::int64_t uncommitted = 0;   // chains whose records are not committed yet
};
// What a walk gives, in list order: a chain to extend, or the results of a chain extended early
// (chain null).
struct walk_item {
    tuple* chain = nullptr;
    early_block* block = nullptr;
    std::int64_t index = 0;
};
// A finished chain taken early, and the marker tuple that keeps its place: the caller sets the
// marker's block and index (early_marker_set) before the next walk.
struct early_take {
    tuple* chain;
    tuple* marker;
};
void early_marker_set(tuple& marker, early_block* block, std::int64_t index);

// Extends the chain of `tl` as chain_to_MA does, with `threshold` for every score test, and
// appends what it found to `out`; the feature is only read (left_offset, the chunk fields).
void chain_to_MA_deferred(tuple_list& tl, const std::uint8_t* left, std::int64_t left_len,
                          const std::uint8_t* right, std::int64_t right_len, const feature& f,
                          std::int64_t threshold, extension_result& out);
// Applies `r` to the feature in its order: the pre-test and the -O rule against the thresholds
// as they are, the MAs that pass appended, the others freed, the messages written. Empties r.
void commit_extension(extension_result& r, feature& f);
// The same for the chain of an early block at `index`, whose records then go; the block's
// owner frees the block once nothing of it is uncommitted.
void commit_early(early_block& b, std::int64_t index, feature& f);
// The hand-over walk at scan position right_pos (partial mode of flush_tuple_lists): moves the
// chains of the finished lists before the fifth active one and before f.tl_tail into `out`, in
// list order, and removes their lists. all: every list's chain (final mode). `tail`, when given,
// is the list that was last when the scan passed right_pos (f.tl_tail otherwise).
// With `early`, the walk goes on from the fifth active list to the tail and moves every other
// finished chain there into `early`, leaving a placeholder list of marker tuples (never active)
// in its place; adjacent placeholders become one. A finished chain stays finished, since the
// scan touches only tuples whose last hit lies within rho, so every later walk makes the
// decisions it would make on the chain, and gives the results of a placeholder it takes as items.
void take_finished_chains(feature& f, std::int64_t right_pos, bool all, std::vector<walk_item>& out,
                          tuple_list* tail = nullptr, std::vector<early_take>* early = nullptr);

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
