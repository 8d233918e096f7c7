#include "post/merge.h"

#include <algorithm>
#include <utility>

#include "base/params.h"
#include "hits/tuple.h"
#include "sequence/matrix.h"

namespace zelk {

namespace {

// Gaps whose product reaches this are too far apart to join unless the tuples overlap.
constexpr std::int64_t area_bound = 524288;

tuple* next_of(const tuple* t) { return t->next.load(std::memory_order_relaxed); }
std::int64_t right_end(const tuple* t) { return t->pos.load(std::memory_order_relaxed); }
std::int64_t left_end(const tuple* t) { return right_end(t) - t->diag; }
std::int64_t size_of(const tuple* t) { return t->size.load(std::memory_order_relaxed); }

bool ends_at_or_after(const tuple* u, const tuple* t) {
    return right_end(u) >= right_end(t) && left_end(u) >= left_end(t);
}

// Product of the two gaps from t's end to u's begin; 0 when they touch or overlap in either
// sequence. Saturated at area_bound, which every comparison treats as "too far".
std::int64_t junction_area(const tuple* t, const tuple* u) {
    const std::int64_t gl = left_end(u) - size_of(u) - left_end(t);
    const std::int64_t gr = right_end(u) - size_of(u) - right_end(t);
    if (gl <= 0 || gr <= 0) return 0;
    if (gl >= area_bound || gr >= area_bound) return area_bound;
    return gl * gr;
}

// The pair (h of n1's chain, p of n3's chain) where the joined chain switches over: the last
// overlapping pair, else the pair with the smallest gap area below the bound.
bool find_junction(tuple* h1, tuple* p1, tuple*& h, tuple*& p) {
    h = p = nullptr;
    if (right_end(h1) > right_end(p1) || left_end(h1) > left_end(p1)) {
        for (tuple* u = p1; u != nullptr; u = next_of(u))
            if (ends_at_or_after(u, h1)) {
                h = h1;
                p = u;
                return true;
            }
        return false;
    }
    tuple* e = h1;
    for (tuple* n = next_of(e); n != nullptr && right_end(n) <= right_end(p1) && left_end(n) <= left_end(p1);
         n = next_of(e))
        e = n;
    std::int64_t bound = area_bound;
    const std::int64_t first_area = junction_area(e, p1);
    if (first_area < area_bound) {
        h = e;
        p = p1;
        bound = first_area;
    }
    tuple* u = p1;
    for (tuple* t = e; t != nullptr; t = next_of(t)) {
        while (u != nullptr && !ends_at_or_after(u, t)) u = next_of(u);
        if (u == nullptr) break;
        const std::int64_t a = junction_area(t, u);
        if (a == 0 || a < bound) {
            h = t;
            p = u;
            bound = a;
        }
    }
    return h != nullptr;
}

void free_tuples(tuple* from, const tuple* to) {
    while (from != to) {
        tuple* n = next_of(from);
        free_tuple(from);
        from = n;
    }
}

}  // namespace

std::int64_t junction_penalty(std::int64_t d) {
    return d < 0 ? 2 * max_abs_cost * d : -max_abs_cost * d;
}

bool merge_MA_pair(list_MA* x, list_MA* c, avl_tree& tree, queue_MA& queue, feature& f) {
    MA* n1 = x->ma;
    MA* n3 = c->ma;
    tuple* h;
    tuple* p;
    if (!find_junction(n1->tuples, n3->tuples, h, p)) return false;

    const std::int64_t gap_right = n3->right_begin - n1->right_end;
    const std::int64_t gap_left = n3->left_begin - n1->left_end;
    const std::int64_t penalty = junction_penalty(std::min(gap_right, gap_left));
    const std::int64_t shift = gap_left > gap_right ? gap_left - gap_right : gap_right - gap_left;

    // p keeps its ends and starts where h ends, so the joined chain never steps back.
    if (right_end(p) - size_of(p) < right_end(h) || left_end(p) - size_of(p) < left_end(h))
        p->size.store(std::min(left_end(p) - left_end(h), right_end(p) - right_end(h)),
                      std::memory_order_relaxed);
    free_tuples(next_of(h), nullptr);
    free_tuples(n3->tuples, p);
    h->next.store(p, std::memory_order_relaxed);

    tree_q_delete(tree, n3);
    f.nb_linked += 1;
    free_list_MA(queue_extract_MA(queue, n3, nullptr));
    n3->tuples = nullptr;
    // The joined chain ends as the absorbed one did.
    n1->tuples_tail = std::exchange(n3->tuples_tail, nullptr);

    n1->score += n3->score + params.gap_open + params.gap_extend * shift + penalty;
    n1->left_end = n3->left_end;
    n1->right_end = n3->right_end;

    for (std::int64_t i = 1; i < x->customer->count; ++i) table_MA_delete(x->customer->elem[i]->producer, x);
    for (std::int64_t i = 1; i < c->producer->count; ++i) table_MA_delete(c->producer->elem[i]->customer, c);
    free_table_MA(x->customer);
    free_table_MA(c->producer);
    x->customer = c->producer = nullptr;

    return true;
}

}  // namespace zelk
