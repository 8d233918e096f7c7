// Hit extension: turns finished tuple lists into scored alignments (MA) of the worker's list:
// joins tuples across gaps, skips or replaces tuples that pay better, extends the ends, and
// applies the score threshold, the -O rule and the low-complexity filter.
#pragma once

#include <cstdint>
#include <string>
#include <span>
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
// their tuples go, while their records wait in a block until the walk that reaches their
// placeholder commits them there. The chains of a block come in runs, each run the chains
// that one marker stands for (consecutive in the list then); a run is committed as a whole.
// Most records are of chains that make no alignment, kept in a byte each: the bit length of
// the score the -O rule counts, whether the chained score had to pass the threshold (that
// score is kept beside), or that the record has an MA (kept whole). A record that only counts,
// in a class that the threshold it was extended under already reaches, can raise nothing for
// the rest of the run: it is only counted, with the others of the block, when the block's
// piece commits.
struct early_run_end {
    std::size_t codes = 0, values = 0, full = 0, texts = 0, messages = 0;
};
struct early_block {
    std::vector<std::uint8_t> codes;
    std::vector<std::int64_t> values;
    std::vector<close_record> full;
    std::string messages;
    std::vector<std::pair<std::size_t, std::size_t>> texts;   // messages [.., second) before codes[first]
    std::vector<std::int64_t> run_chains;                     // set when the block is made
    std::vector<early_run_end> run_ends;                      // as the runs are extended
    std::int64_t counted[64] = {};                            // records only counted, by class
    std::int64_t uncommitted = 0;                             // runs
};
// A run of chains extended early that a walk reached, after the walk's first `at` chains.
struct early_ref {
    std::size_t at = 0;
    early_block* block = nullptr;
    std::int64_t run = 0;
};
// A finished chain taken early, the marker tuple of its run (consecutive chains share one) and
// the header of the placeholder that holds the marker: the caller gives each marker its block
// and run (early_marker_set) before the next walk, splitting a run with early_marker_split
// where it crosses blocks.
struct early_take {
    tuple* chain;
    tuple* marker;
    tuple* header;
};
void early_marker_set(tuple& marker, early_block* block, std::int64_t run);
// A new marker right after `marker` in the placeholder of `header`, for the rest of its run.
tuple* early_marker_split(tuple& marker, tuple& header);
// Appends the records of one chain of the block's current run, extended under `threshold`
// (empties r); ends the run; adds the records only counted to the -O counts.
void keep_early(early_block& b, extension_result& r, std::int64_t threshold);
void end_early_run(early_block& b);
void commit_early_counts(early_block& b, feature& f);
// A block whose chains turned out not to be the serial ones: its MAs are freed, nothing counts.
void drop_early_block(early_block& b);
// The early walk of a piece scanned ahead on its own list, from `head` up to `tail`: every chain
// whose tuples all end before below[k] goes to `early` with a placeholder in its place, as in
// the hand-over walk, k being the number of `pins` (lists in list order) before it, and k goes
// to `segment`. A pinned list stays in the list and no placeholder spans one, so that what
// lies between two pins can be dropped or kept as a whole. walked[k] (one per pin, from the
// walks before; the lowest value at first) is the bound stretch k was last walked through
// under: the walk passes over a stretch whose bound is no higher, and sets those it walks.
void take_early_pinned(tuple_list* head, tuple_list* tail, std::span<tuple_list* const> pins,
                       std::span<const std::int64_t> below, std::vector<early_take>& early,
                       std::vector<std::size_t>& segment, std::span<std::int64_t> walked);

// Extends the chain of `tl` as chain_to_MA does, with `threshold` for every score test, and
// appends what it found to `out`; the feature is only read (left_offset, the chunk fields).
void chain_to_MA_deferred(tuple_list& tl, const std::uint8_t* left, std::int64_t left_len,
                          const std::uint8_t* right, std::int64_t right_len, const feature& f,
                          std::int64_t threshold, extension_result& out);
// chain_to_MA_deferred on each chain of `heads` in turn, each fetched from memory ahead of it.
void chain_to_MA_all(std::span<tuple* const> heads, const std::uint8_t* left,
                     std::int64_t left_len, const std::uint8_t* right, std::int64_t right_len,
                     const feature& f, std::int64_t threshold, extension_result& out);
// Applies `r` to the feature in its order: the pre-test and the -O rule against the thresholds
// as they are, the MAs that pass appended, the others freed, the messages written. Empties r.
void commit_extension(extension_result& r, feature& f);
// The same for a run of an early block; the block's contents go with its last run, and its
// owner frees it then.
void commit_early(early_block& b, std::int64_t run, feature& f);
// What a hand-over walk takes: the chains to extend and the early runs among them, in list
// order, and the finished chains taken early.
struct walk_taken {
    std::vector<tuple*> chains;
    std::vector<early_ref> runs;
    std::vector<early_take> early;
};
// The hand-over walk at scan position right_pos (partial mode of flush_tuple_lists): moves the
// chains of the finished lists before the fifth active one and before f.tl_tail into `out`, in
// list order, and removes their lists. all: every list's chain (final mode). `tail`, when given,
// is the list that was last when the scan passed right_pos (f.tl_tail otherwise).
// With `early`, the walk goes on from the fifth active list to the tail and moves every other
// finished chain there to out.early, leaving a placeholder list of marker tuples (never active)
// in its place; adjacent placeholders become one. A finished chain stays finished, since the
// scan touches only tuples whose last hit lies within rho, so every later walk makes the
// decisions it would make on the chain, and gives the runs of a placeholder it takes in its place.
void take_finished_chains(feature& f, std::int64_t right_pos, bool all, walk_taken& out,
                          tuple_list* tail = nullptr, bool early = false);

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
