#include "post/group.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "hits/ma.h"
#include "post/stats_traceback.h"
#include "post/merge.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

constexpr std::int64_t link_bound = 131072;

std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

const tuple* last_tuple(const tuple* t) {
    for (const tuple* n = t->next.load(std::memory_order_relaxed); n != nullptr;
         n = t->next.load(std::memory_order_relaxed))
        t = n;
    return t;
}

// How far from the new MA's begin diagonal a partner may end: the indel length whose cost
// would eat the whole score. Without an extension cost every diagonal is in reach.
std::int64_t diagonal_reach(const MA& m) {
    if (params.gap_extend == 0) return std::numeric_limits<std::int64_t>::max() / 4;
    return m.score / -params.gap_extend + params.gap_open / params.gap_extend;
}

// The gap test of link_MA: gap * factor > link_bound, without the product (factor >= 1).
bool gap_too_wide(std::int64_t gap, std::int64_t factor) {
    return gap > 0 && factor > link_bound / gap;
}

void forget_element(list_MA* x) {
    for (std::int64_t i = 0; i < x->customer->count; ++i)
        table_MA_delete(x->customer->elem[i]->producer, x);
    for (std::int64_t i = 0; i < x->producer->count; ++i)
        table_MA_delete(x->producer->elem[i]->customer, x);
    free_table_MA(x->customer);
    free_table_MA(x->producer);
    free_list_MA(x);
}

// Entries of MAs absorbed during this pass go before those MAs are freed.
void drop_absorbed_absorbers(group_state& g) {
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < g.nb_absorbers; ++i)
        if (g.absorbers[i]->tuples != nullptr) g.absorbers[kept++] = g.absorbers[i];
    g.nb_absorbers = kept;
}

// A merge changes the path but leaves the statistics of the first part; the printed counts
// must describe the printed alignment. Runs in list order, so any warning order is fixed.
void restat_absorbers(group_state& g, feature& f) {
    if (g.nb_absorbers == 0) return;
    MA** begin = g.absorbers.get();
    MA** end = begin + g.nb_absorbers;
    std::sort(begin, end, std::less<MA*>());
    end = std::unique(begin, end);
    for (MA* a = f.ma_head; a != nullptr; a = a->next) {
        if (!std::binary_search(begin, end, a, std::less<MA*>())) continue;
        clear_MA_stats(*a, f);
        stats_MA(f.left_seq, gp_second->data.get() + gp_second->chunkstart[a->right_chunk], 0, *a, f);
    }
}

}  // namespace

void record_absorber(group_state& g, MA* a) {
    if (g.nb_absorbers == g.absorbers_cap) {
        const std::int64_t cap = g.absorbers_cap == 0 ? 64 : 2 * g.absorbers_cap;
        owned<MA*[]> grown(static_cast<MA**>(
            checked_malloc(static_cast<std::size_t>(cap) * sizeof(MA*), "absorbers", "record_absorber()")));
        if (g.nb_absorbers > 0)
            std::memcpy(grown.get(), g.absorbers.get(), static_cast<std::size_t>(g.nb_absorbers) * sizeof(MA*));
        g.absorbers = std::move(grown);
        g.absorbers_cap = cap;
    }
    g.absorbers[g.nb_absorbers++] = a;
}

// Partners are searched on the diagonals around M's begin diagonal, nearest first, walking
// the neighbour chain outward from M's own node until both sides leave the reach.
void link_MA(list_MA* x, group_state& g, feature& f) {
    const MA& m = *x->ma;
    avl_node* const home = avl_find_nearest(g.tree, end_diagonal(m));
    if (home == nullptr) return;
    const std::int64_t b = m.left_begin - m.right_begin;
    const std::int64_t reach = diagonal_reach(m);
    const std::int64_t lowest = b - reach - 1, highest = b + reach + 1;
    const std::int64_t span = 2 * delta + 1;
    const std::int64_t far = link_bound / span;
    const tuple* t1 = m.tuples;
    const std::int64_t t1_right = t1->pos.load(std::memory_order_relaxed);
    const std::int64_t t1_left = t1_right - t1->diag;
    const std::int64_t t1_size = t1->size.load(std::memory_order_relaxed);

    avl_node* r = home;
    avl_node* q = home->next;
    avl_node* cur = home;
    bool from_r = true;
    while (cur != nullptr) {
        for (list_MA* c = cur->elems.tail; c != nullptr; c = c->prev) {
            ++f.nb_grouping_tests;
            const MA& n = *c->ma;
            if (&n == &m) continue;
            const std::int64_t fr = m.right_begin - n.right_end;
            const std::int64_t fl = m.left_begin - n.left_end;
            if (abs64(fr) >= far || abs64(fl) >= far) continue;
            const tuple* tz = last_tuple(n.tuples);
            const std::int64_t tz_right = tz->pos.load(std::memory_order_relaxed);
            const std::int64_t dr = t1_right - tz_right;
            const std::int64_t dl = t1_left - (tz_right - tz->diag);
            if (gap_too_wide(std::min(dr, dl) - t1_size, span + abs64(dr - dl))) continue;
            const std::int64_t v = m.score + n.score + params.gap_open +
                                   params.gap_extend * abs64(fl - fr) + junction_penalty(std::min(fl, fr));
            if (v <= std::max(m.score, n.score)) continue;
            if (table_MA_insert(c->customer, x, v, c) && !table_MA_insert(x->producer, c, v, x))
                table_MA_delete(c->customer, x);
        }
        if (from_r)
            r = r->prev;
        else
            q = q->next;
        if (r != nullptr && r->dist < lowest) r = nullptr;
        if (q != nullptr && q->dist > highest) q = nullptr;
        if (r != nullptr && q != nullptr)
            from_r = !(q->dist - b < b - r->dist);
        else
            from_r = r != nullptr;
        cur = from_r ? r : q;
    }
}

list_MA* open_MA(MA* a, group_state& g) {
    list_MA* qe = queue_insert_and_sort_MA(g.queue, a);
    if (qe == nullptr) return nullptr;
    const std::int64_t key = end_diagonal(*a);
    avl_node* nearest = avl_find_nearest(g.tree, key);     // before the probe may insert the key
    avl_node* node = avl_probe(g.tree, key);
    return node->elems.head != nullptr ? queue_push_and_sort_MA(node->elems, a, qe)
                                       : new_data(node, nearest, qe);
}

bool join_MA_pair(list_MA* x, list_MA* c, group_state& g, feature& f) {
    if (!merge_MA_pair(x, c, g.tree, g.queue, f)) return false;
    MA* n1 = x->ma;
    list_MA* s = open_MA(n1, g);
    if (s == nullptr) {                 // malformed queue (already reported): the MA stays closed
        for (std::int64_t i = 0; i < c->customer->count; ++i) table_MA_delete(c->customer->elem[i]->producer, c);
        for (std::int64_t i = 0; i < x->producer->count; ++i) table_MA_delete(x->producer->elem[i]->customer, x);
        free_table_MA(c->customer);
        free_table_MA(x->producer);
        free_list_MA(x);
        free_list_MA(c);
        record_absorber(g, n1);
        return true;
    }

    // The partners of both halves now see the joined MA, at its joined score. A copy of each
    // table is walked: re-inserting may evict, which edits the tables of the evicted.
    s->customer = c->customer;
    s->producer = x->producer;
    c->customer = x->producer = nullptr;
    const std::int64_t joined = n1->score;
    const table_MA customers = *s->customer;
    for (std::int64_t i = 0; i < customers.count; ++i) {
        list_MA* w = customers.elem[i];
        table_MA_delete(w->producer, c);
        table_MA_insert(w->producer, s, joined, w);
    }
    const table_MA producers = *s->producer;
    for (std::int64_t i = 0; i < producers.count; ++i) {
        list_MA* w = producers.elem[i];
        table_MA_delete(w->customer, x);
        table_MA_insert(w->customer, s, joined, w);
    }
    link_MA(s, g, f);

    free_list_MA(x);
    free_list_MA(c);
    record_absorber(g, n1);
    return true;
}

void window_deleter(std::int64_t limit, group_state& g, feature& f) {
    while (g.queue.head != nullptr && g.queue.head->ma->right_end < limit) {
        list_MA* x = tree_q_delete(g.tree, g.queue.head->ma);
        free_list_MA(queue_pop_MA(g.queue));
        if (x == nullptr) {
            warning("window_deleter : missing list_MA_left in T ");
            continue;
        }
        x->twin = nullptr;
        // Only a mutual first choice merges; a pair without a junction is unlinked and the
        // next best customer gets its turn.
        while (x->customer->count > 0) {
            list_MA* c = x->customer->elem[0];
            if (c->producer->count == 0 || c->producer->elem[0] != x) break;
            if (join_MA_pair(x, c, g, f)) return;
            table_MA_delete(x->customer, c);
            table_MA_delete(c->producer, x);
        }
        forget_element(x);
    }
}

void clear_tree(group_state& g) {
    while (g.tree.root != nullptr) {
        list_MA* e = g.tree.root->elems.head;
        list_MA* hint = e->twin;
        free_list_MA(queue_extract_MA(g.queue, e->ma, &hint));
        tree_q_delete(g.tree, e->ma);
        free_table_MA(e->customer);
        free_table_MA(e->producer);
        free_list_MA(e);
    }
    while (list_MA* e = queue_pop_MA(g.queue)) free_list_MA(e);
}

MA* main_regroup(MA* before, MA* first, group_state& g, feature& f) {
    g.sweep_pos = 0;
    g.queue = queue_MA{};
    g.tree.root = nullptr;
    const std::int64_t chunk = first->right_chunk;
    MA* m = first;
    for (; m != nullptr && m->right_chunk == chunk; m = m->next) {
        ++f.nb_postpros;
        list_MA* x = open_MA(m, g);
        if (x == nullptr) continue;
        x->customer = table_MA_new("l->customer", "\"main_regroup\"()");
        x->producer = table_MA_new("l->producer", "\"main_regroup\"()");
        link_MA(x, g, f);
        if (m->right_begin - g.window > g.sweep_pos) {
            g.sweep_pos = m->right_begin - g.window;
            window_deleter(g.sweep_pos, g, f);
        }
    }
    MA* const after = m;
    g.sweep_pos = gp_second->size;
    window_deleter(g.sweep_pos, g, f);
    clear_tree(g);
    drop_absorbed_absorbers(g);
    remove_absorbed_MAs(before, first, after, f);
    return after;
}

void remove_absorbed_MAs(MA* before, MA* first, const MA* after, feature& f) {
    MA* prev = before;
    for (MA* a = first; a != after;) {
        MA* next = a->next;
        if (a->tuples == nullptr) {
            if (prev != nullptr)
                prev->next = next;
            else
                f.ma_head = next;
            free_MA(a);
        } else {
            prev = a;
            f.ma_tail = a;
        }
        a = next;
    }
}

void group_MA_list(feature& f) {
    const double coef = params.window_coef;
    const std::int64_t wmin = params.window_min, wmax = params.window_max;
    if (coef > 1.0 && wmin <= wmax) {
        group_state g;
        MA* before = nullptr;
        for (MA* first = f.ma_head; first != nullptr;) {
            g.window = wmin;
            MA* after = main_regroup(before, first, g, f);
            for (;;) {
                // window * coef truncated, or one more when that does not grow; compared in
                // double first since the product may pass the 64-bit range.
                const double grown = static_cast<double>(g.window) * coef;
                if (grown >= static_cast<double>(wmax) + 1.0) break;
                std::int64_t next = static_cast<std::int64_t>(grown);
                if (next == g.window) next = g.window + 1;
                if (next > wmax) break;
                g.window = next;
                main_regroup(before, before != nullptr ? before->next : f.ma_head, g, f);
            }
            before = f.ma_tail;
            first = after;
        }
        restat_absorbers(g, f);
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
}

}  // namespace zelk
