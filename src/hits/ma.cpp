/*
 * Cuts a run of neighbouring tuples out of a tuple list and either hands it to a new MA or frees
 * it. Building an MA changes only the tuple list and reads nothing of the feature but the left
 * offset passed in; linking it into the feature's list is a separate step, so an MA can be built
 * early and appended later, or freed instead. The tuples belong to the list until they are cut
 * out, then to the MA.
 */
#include "hits/ma.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/memory.h"
#include "hits/worker.h"

namespace zelk {

void CreateMA(std::int64_t left_begin, std::int64_t right_begin, std::int64_t left_end,
              std::int64_t right_end, std::int64_t left_score, std::int64_t right_score,
              double entropy, tuple_list& tl, tuple* before, tuple* first, tuple* last,
              std::int64_t score, feature& f) {
    append_MA(make_MA(left_begin, right_begin, left_end, right_end, left_score, right_score, entropy,
                      tl, before, first, last, score, f.left_offset),
              f);
}

// The run from first to last must be linked in tl, with before as the tuple just ahead of first,
// or null when first is the head.
MA* make_MA(std::int64_t left_begin, std::int64_t right_begin, std::int64_t left_end,
            std::int64_t right_end, std::int64_t left_score, std::int64_t right_score, double entropy,
            tuple_list& tl, tuple* before, tuple* first, tuple* last, std::int64_t score,
            std::int64_t left_offset) {
    MA* a = new (checked_malloc(sizeof(MA), "ma", "CreateMA()")) MA{};
    a->left_begin = left_begin;
    a->right_begin = right_begin;
    a->left_end = left_end;
    a->right_end = right_end;
    a->left_score = left_score;
    a->right_score = right_score;
    a->score = score;
    a->entropy = static_cast<float>(entropy);

    tuple* after = last->next.load(std::memory_order_relaxed);
    if (before != nullptr)
        before->next.store(after, std::memory_order_relaxed);
    else
        tl.head = after;
    // Ends the run at last; otherwise the diagonal loop below, and later free_MA, would run on
    // into tuples that tl still holds.
    last->next.store(nullptr, std::memory_order_relaxed);
    a->tuples = first;
    a->tuples_tail = last;

    // From here on the tuples live outside the scan, where diagonals are plain.
    for (tuple* t = first; t != nullptr; t = t->next.load(std::memory_order_relaxed))
        t->diag -= left_offset;
    return a;
}

void append_MA(MA* a, feature& f) {
    a->reverse = f.reverse;
    a->right_chunk = f.right_chunk;
    a->left_chunk = f.left_chunk;
    if (f.ma_tail != nullptr)
        f.ma_tail->next = a;
    else
        f.ma_head = a;
    f.ma_tail = a;
    f.nb_ma += 1;
    // Called last, when the MA is already linked and counted.
    if (f.follow != nullptr) f.follow->appended(*f.follow, a);
}

void drop_tuple_run(tuple_list& tl, tuple* before, tuple* first, tuple* last) {
    tuple* after = last->next.load(std::memory_order_relaxed);
    if (before != nullptr)
        before->next.store(after, std::memory_order_relaxed);
    else
        tl.head = after;
    // The link out of last is not cut here, so the loop stops at after, which is null when the run
    // reached the end of the list.
    for (tuple* t = first; t != after;) {
        tuple* next = t->next.load(std::memory_order_relaxed);
        free_tuple(t);
        t = next;
    }
}

// Needs a non-null prev, so the first list cannot be removed this way. On return cur is already
// the following list, so a caller's loop must not advance again.
void remove_tuple_list(tuple_list*& cur, tuple_list* prev, tuple_list*& tail) {
    tuple_list* node = cur;
    if (node == tail) tail = prev;
    for (tuple* t = node->head; t != nullptr;) {
        tuple* next = t->next.load(std::memory_order_relaxed);
        free_tuple(t);
        t = next;
    }
    node->head = nullptr;
    prev->next.store(node->next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    free_tuple_list_node(node);
    cur = prev->next.load(std::memory_order_relaxed);
}

void free_MA(MA* a) {
    for (tuple* t = a->tuples; t != nullptr;) {
        tuple* next = t->next.load(std::memory_order_relaxed);
        free_tuple(t);
        t = next;
    }
    // Pairs with the malloc and placement new in make_MA, so delete would be wrong here.
    a->~MA();
    std::free(a);
}

std::string dump_tuple(const tuple& t) {
    const long pos = static_cast<long>(t.pos.load(std::memory_order_relaxed));
    const long size = static_cast<long>(t.size.load(std::memory_order_relaxed));
    const long diag = static_cast<long>(t.diag);
    // The fourth label reads TBL although it is the right end; the line keeps its fixed form.
    char line[256];
    // pos is the right end and diag is right minus left: pos 1000, size 20, diag 300 prints left
    // 680 to 700 and right 980 to 1000.
    std::snprintf(line, sizeof line,
                  "\t tuple : [(TBL:%9ld,TEL:%9ld),(TBR:%9ld,TBL:%9ld)] \t diag : %9ld \t size : %9ld \n",
                  pos - diag - size, pos - diag, pos - size, pos, diag, size);
    return line;
}

}  // namespace zelk
