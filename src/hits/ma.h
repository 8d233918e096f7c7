// MA: one local alignment of a strand worker: bounds on both sequences (begins inclusive, ends
// exclusive, 0-based within the chunk), scores, the tuple chain it was built from (its only
// record of the path), statistics filled after filtering, chunk indices and strand.
#pragma once

#include <cstdint>
#include <string>

#include "hits/tuple.h"

namespace zelk {

struct MA {
    MA* next = nullptr;
    tuple* tuples = nullptr;
    tuple* tuples_tail = nullptr;   // the last of `tuples`, where known (else null)
    std::int64_t left_begin = 0;
    std::int64_t right_begin = 0;
    std::int64_t left_end = 0;
    std::int64_t right_end = 0;
    std::int64_t left_score = 0;
    std::int64_t right_score = 0;
    std::int64_t score = 0;
    float entropy = 0;
    float mutual_info = 0;
    std::int64_t mut_left[3] = {};
    std::int64_t transitions = 0;
    std::int64_t transversions = 0;
    std::int64_t indels = 0;
    std::int64_t indel_left = 0;
    std::int64_t indel_right = 0;
    std::int64_t indel_open_left = 0;
    std::int64_t indel_open_right = 0;
    std::int64_t mut_right[3] = {};
    std::int64_t left_chunk = 0;
    std::int64_t right_chunk = 0;
    std::uint8_t reverse = 0;
};

// One MA of a sorted list with what the sort merges and printing compare, so that they read
// no MA.
struct sorted_MA {
    std::int64_t key;           // sort_key
    std::int64_t right_chunk;
    MA* a;
};

struct feature;

// Told of every MA appended to a feature's list, in list order, on the thread that appends it.
struct ma_follow {
    void (*appended)(ma_follow&, MA*) = nullptr;
};

// Makes an MA of the run first..last of `tl` (`before` is the tuple before the run, or null),
// unlinking the run from the list, and appends it to the feature's MA list.
void CreateMA(std::int64_t left_begin, std::int64_t right_begin, std::int64_t left_end,
              std::int64_t right_end, std::int64_t left_score, std::int64_t right_score,
              double entropy, tuple_list& tl, tuple* before, tuple* first, tuple* last,
              std::int64_t score, feature& f);
// CreateMA in two steps: the record made (the run unlinked, its diagonals made plain by
// left_offset), then given to the feature's list (strand, chunks, count).
MA* make_MA(std::int64_t left_begin, std::int64_t right_begin, std::int64_t left_end,
            std::int64_t right_end, std::int64_t left_score, std::int64_t right_score, double entropy,
            tuple_list& tl, tuple* before, tuple* first, tuple* last, std::int64_t score,
            std::int64_t left_offset);
void append_MA(MA* a, feature& f);
// Unlinks the run first..last from `tl` and frees its tuples.
void drop_tuple_run(tuple_list& tl, tuple* before, tuple* first, tuple* last);
// Frees `*cur` (a node after `prev`) with its tuples; *cur becomes prev's new successor.
void remove_tuple_list(tuple_list*& cur, tuple_list* prev, tuple_list*& tail);
// The one place an MA dies: its tuples, then the record.
void free_MA(MA* a);
// Debug line of a tuple, for standard error.
std::string dump_tuple(const tuple& t);

}  // namespace zelk
