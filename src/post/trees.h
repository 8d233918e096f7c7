// The two indexes of the grouping sweep over open MAs: a queue by right end, and an AVL tree
// keyed by end diagonal (left_end - right_end) whose nodes hold element lists and a neighbour
// chain; tree elements carry two partner tables of at most four links. Elements and tables
// are checked_malloc'ed and freed by the caller (free_list_MA, free_table_MA).
//   keys {-5, 3, 10}: avl_find_nearest(4) = 3, (-9) = -5, (11) = 10
//   neighbour chain: -5 <-> 3 <-> 10, each node's MAs by right_end, smallest first
//   tree element of MA m: twin = m's queue element; customer/producer = best later/earlier MAs
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "hits/ma.h"

namespace zelk {

struct table_MA;

struct list_MA {
    MA* ma = nullptr;
    list_MA* next = nullptr;
    list_MA* prev = nullptr;
    list_MA* twin = nullptr;          // tree element: the queue element of the same MA
    table_MA* customer = nullptr;     // tree element: the best later partners
    table_MA* producer = nullptr;     // tree element: the best earlier partners
    const tuple* last = nullptr;      // tree element: the MA's last tuple (its chain is fixed
                                      // while it is open)
    std::int64_t order = 0;           // the MA's place in the chunk group (pipelined passes)
};

// The MA queue of a pass, and the element list of a tree node.
struct queue_MA {
    list_MA* head = nullptr;
    list_MA* tail = nullptr;
};

inline constexpr std::int64_t table_MA_size = 4;

// Entries 0..count-1 sorted by score, highest first; the rest hold zeros.
struct table_MA {
    std::int64_t count = 0;
    std::int64_t score[table_MA_size] = {};
    list_MA* elem[table_MA_size] = {};
};

struct avl_node {
    std::int8_t bal = 0;                        // height(link[1]) - height(link[0])
    avl_node* link[2] = {nullptr, nullptr};     // smaller keys, larger keys
    std::int64_t dist = 0;                      // end diagonal shared by the node's MAs
    queue_MA elems;                             // by right_end, smallest first
    avl_node* prev = nullptr;                   // neighbour chain in increasing dist
    avl_node* next = nullptr;
};

inline constexpr std::int64_t avl_max_path = 256;

// Tree elements per end diagonal, over every key a pass can meet (the end diagonals of its MAs,
// all known when it starts: a merged MA takes the end of the one it absorbs), as a Fenwick
// tree, so that the elements of a range of diagonals are counted without walking them.
// Off until diagonal_counts_reset; a key outside the set turns it off for the pass.
//   keys {-4, 0, 9}, elements on 0 and 9 twice: between(-4, 8) = 1, between(1, 9) = 2
struct diagonal_counts {
    bool on = false;
    std::int64_t nb_keys = 0;
    std::int64_t cap = 0;
    owned<std::int64_t[]> keys;       // sorted, distinct
    owned<std::int64_t[]> sums;       // Fenwick sums, 1-based
};

// path_node[0] stands for the root pointer itself; real nodes start at index 1.
struct avl_tree {
    avl_node* root = nullptr;
    std::int64_t path_len = 0;
    avl_node* path_node[avl_max_path] = {};
    std::uint8_t path_dir[avl_max_path] = {};
    avl_node* found = nullptr;
    diagonal_counts counts;           // kept by new elements (open_MA) and tree_q_delete
};

inline std::int64_t end_diagonal(const MA& a) { return a.left_end - a.right_end; }

avl_node* new_avl_node();
// The node of `key`, inserted (empty, to be filled by new_data) when missing.
avl_node* avl_probe(avl_tree& t, std::int64_t key);
// Exact key, else the largest key below, else the smallest above; null on an empty tree.
avl_node* avl_find_nearest(const avl_tree& t, std::int64_t key);
// Exact search recording the path for avl_delete_found; sets and returns found (or null).
avl_node* avl_find_path(avl_tree& t, std::int64_t key);
// Deletes t.found along the recorded path and frees it; the caller has unchained it.
void avl_delete_found(avl_tree& t);
// First element of a node just made by avl_probe; `neighbour` is avl_find_nearest of the key
// taken before the insertion. Sets the node's dist and links it into the neighbour chain.
list_MA* new_data(avl_node* node, avl_node* neighbour, list_MA* queue_elem);
// Takes the MA's element out of its node (deleting an emptied node); its tables stay.
list_MA* tree_q_delete(avl_tree& t, const MA* a);

// Sorted by (right_end, left_end); a new element goes before equal ones.
list_MA* queue_insert_and_sort_MA(queue_MA& q, MA* a);
// Into a node's element list, after the last element with right_end <= the MA's.
list_MA* queue_push_and_sort_MA(queue_MA& elems, MA* a, list_MA* queue_elem);
// Unlinks the MA's element. With a hint (null for none) the search spreads out from *hint,
// which then moves to the removed element's prev, else its next, else null.
list_MA* queue_extract_MA(queue_MA& q, const MA* a, list_MA** hint);
list_MA* queue_pop_MA(queue_MA& q);
void free_list_MA(list_MA* e);

// Sizes the counts for `n` keys; the caller then writes them to counts.keys[0 .. n) and calls
// diagonal_counts_reset, which sorts them, drops repeats and zeroes every count.
void diagonal_counts_reserve(diagonal_counts& c, std::int64_t n);
void diagonal_counts_reset(diagonal_counts& c, std::int64_t n);
void diagonal_counts_add(diagonal_counts& c, std::int64_t key, std::int64_t change);
// Elements on diagonals lo .. hi (inclusive; 0 when lo > hi).
std::int64_t diagonal_counts_between(const diagonal_counts& c, std::int64_t lo, std::int64_t hi);

// table_MA_new's `function` is the text printed after ", function " on allocation failure.
table_MA* table_MA_new(const char* object, const char* function);
void free_table_MA(table_MA* t);
// `owner` owns `t`; an entry evicted from a full table loses its counterpart link to owner.
bool table_MA_insert(table_MA* t, list_MA* elem, std::int64_t score, list_MA* owner);
bool table_MA_delete(table_MA* t, const list_MA* elem);

}  // namespace zelk
