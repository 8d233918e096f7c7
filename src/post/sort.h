// Ordering of MA lists by the -s mode: units digit = alignment key, tens digit = how the
// chunks of the two files stay together. Lists are relinked in place, nothing is allocated
// but the worker sort's array of keys; larger keys first (full signed 64-bit keys), equal keys keep their order. Every operation
// leaves its list null-terminated with a correct tail.
#pragma once

#include <cstdint>
#include <vector>

#include "hits/ma.h"
#include "hits/worker.h"

namespace zelk {

using ma_key_getter = std::int64_t (*)(const MA&);
// Set from params.sort before the workers start (select_sort_keys); the driver replaces
// chunk_key after the workers end when the tens digit is 6. chunk_key is null for tens
// digits 0..3: block mode then takes every MA as a block of its own.
inline ma_key_getter sort_key = nullptr;
inline ma_key_getter chunk_key = nullptr;

// The run's result list, fed chunk by chunk by MergeSort_MALists.
inline MA* gp_result_head = nullptr;
inline MA* gp_result_tail = nullptr;

// Key 4 reads the first file's chunk sizes (sequence/inputs.h), so those are loaded before
// any sort. Keys 6..8 of an MA with a zero-length divisor are 0.
void select_sort_keys();
// The left_chunk getter: chunk_key of tens digit 4, and of tens digit 6 for the final sort.
std::int64_t chunk_key_left(const MA& a);

// A stable sort of the list at *head, highest key first. In block mode a block (a maximal
// run of equal chunk_key, formed anew within each part being sorted) moves as a whole and
// is ordered by its first MA's key.
void radix_sort_MA(MA** head, MA** tail, bool block_mode);
// The worker's sort: the whole list for s < 20, else each run of equal right_chunk alone.
// With `order`, the sorted list is also left there as an array; `list`, when given, is the
// feature's list as an array, read instead of its links.
void sort_MA_list(feature& f, std::vector<sorted_MA>* order = nullptr, const std::vector<MA*>* list = nullptr);
// Merges the two workers' lists into *head/*tail (reverse first on ties); both records are
// left with empty lists, since their MAs now belong to the merged list.
void MergeSort_forward_reverse(feature& fwd, feature& rev, MA** head, MA** tail);
// Adds a list to the run's result list.
void MergeSort_MALists(MA* head, MA* tail);

// The driver's steps after both workers of a first-file chunk are joined: merge of the
// strands, block sort for tens digits >= 5, then into the result list.
void merge_chunk_results(feature& fwd, feature& rev);
// merge_chunk_results for lists that sort_MA_list left with their arrays, which are
// merged, and block sorted, without a walk of the lists (the arrays are emptied).
void merge_chunk_orders(feature& fwd, feature& rev, std::vector<sorted_MA>& fwd_order,
                        std::vector<sorted_MA>& rev_order);
// The driver's sort of the whole result list after the last chunk (tens digits 4, 6, 8).
void final_sort_results();
// The result list as an array, when the one chunk merged into it by merge_chunk_orders is
// all of it and no sort has moved it since; else null.
const std::vector<sorted_MA>* result_order();

}  // namespace zelk
