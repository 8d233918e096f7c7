#include "post/group.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "hits/ma.h"
#include "hits/task_pool.h"
#include "hits/tuple.h"
#include "post/merge.h"
#include "post/stats_traceback.h"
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

void restat_MA(MA& a, const std::uint8_t* left) {
    count_MA_stats(left, gp_second->data.get() + gp_second->chunkstart[a.right_chunk], a);
}

// Consecutive MAs to restat on the pool: the traceback reads only its MA and the sequences
// and writes the MA and trinucleotide tables, which each block has of its own; the blocks'
// messages are written in list order.
struct restat_block {
    task t;   // first member: the task is the block
    MA* const* from = nullptr;
    MA* const* to = nullptr;
    const std::uint8_t* left = nullptr;
    std::string messages;
    std::int64_t cpu = 0;
};

void run_restat_block(task& t) {
    restat_block& b = reinterpret_cast<restat_block&>(t);
    const std::int64_t t0 = own_cpu_time();
    {
        const message_capture capture(b.messages);
        for (MA* const* a = b.from; a != b.to; ++a) restat_MA(**a, b.left);
    }
    b.cpu = own_cpu_time() - t0;
}

constexpr std::size_t restat_block_min = 32;

// A merge changes the path but leaves the statistics of the first part; the printed counts
// must describe the printed alignment. Runs in list order, so any warning order is fixed.
// `list`, when given, is the feature's list as an array, which is read instead of its links.
void restat_absorbers(group_state& g, feature& f, const std::vector<MA*>* list = nullptr) {
    if (g.nb_absorbers == 0) return;
    MA** begin = g.absorbers.get();
    MA** end = begin + g.nb_absorbers;
    std::sort(begin, end, std::less<MA*>());
    end = std::unique(begin, end);
    std::vector<MA*> todo;
    if (list != nullptr) {
        for (MA* a : *list)
            if (std::binary_search(begin, end, a, std::less<MA*>())) todo.push_back(a);
    } else {
        for (MA* a = f.ma_head; a != nullptr; a = a->next)
            if (std::binary_search(begin, end, a, std::less<MA*>())) todo.push_back(a);
    }
    const std::size_t threads = static_cast<std::size_t>(task_pool_threads());
    if (threads == 1 || todo.size() < 2 * restat_block_min) {
        for (MA* a : todo) restat_MA(*a, f.left_seq);
        return;
    }
    const std::size_t per = std::max(restat_block_min, todo.size() / (4 * threads) + 1);
    std::vector<restat_block> blocks((todo.size() + per - 1) / per);
    task_group group;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        restat_block& b = blocks[k];
        b.t.run = run_restat_block;
        b.from = todo.data() + k * per;
        b.to = todo.data() + std::min(todo.size(), (k + 1) * per);
        b.left = f.left_seq;
        submit_task(group, b.t);
    }
    wait_tasks(group);
    for (const restat_block& b : blocks) {
        if (!b.messages.empty()) message(b.messages);
        f.cpu_postproc += b.cpu;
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

namespace {

// The tests of link_MA for one element c of the tree, after the count: they read only the two
// MAs, and only a pair that passes them all changes the partner tables.
struct link_probe {
    list_MA* x;
    const MA& m;
    std::int64_t span, far;
    std::int64_t t1_right, t1_left, t1_size;
    bool cached_last;                 // read the elements' last tuples instead of walking

    link_probe(list_MA* elem, std::int64_t delta_span, bool cached)
        : x(elem), m(*elem->ma), span(delta_span), far(link_bound / delta_span), cached_last(cached) {
        const tuple* t1 = m.tuples;
        t1_right = t1->pos.load(std::memory_order_relaxed);
        t1_left = t1_right - t1->diag;
        t1_size = t1->size.load(std::memory_order_relaxed);
    }

    void test(list_MA* c) const {
        const MA& n = *c->ma;
        if (&n == &m) return;
        const std::int64_t fr = m.right_begin - n.right_end;
        const std::int64_t fl = m.left_begin - n.left_end;
        if (abs64(fr) >= far || abs64(fl) >= far) return;
        const tuple* tz = cached_last && c->last != nullptr ? c->last : last_tuple(n.tuples);
        const std::int64_t tz_right = tz->pos.load(std::memory_order_relaxed);
        const std::int64_t dr = t1_right - tz_right;
        const std::int64_t dl = t1_left - (tz_right - tz->diag);
        if (gap_too_wide(std::min(dr, dl) - t1_size, span + abs64(dr - dl))) return;
        const std::int64_t v = m.score + n.score + params.gap_open +
                               params.gap_extend * abs64(fl - fr) + junction_penalty(std::min(fl, fr));
        if (v <= std::max(m.score, n.score)) return;
        if (table_MA_insert(c->customer, x, v, c) && !table_MA_insert(x->producer, c, v, x))
            table_MA_delete(c->customer, x);
    }
};

// The walk as the search defines it: every element of every node in reach, counted.
void link_MA_plain(avl_node* home, const link_probe& probe, std::int64_t b,
                   std::int64_t lowest, std::int64_t highest, feature& f) {
    avl_node* r = home;
    avl_node* q = home->next;
    avl_node* cur = home;
    bool from_r = true;
    while (cur != nullptr) {
        for (list_MA* c = cur->elems.tail; c != nullptr; c = c->prev) {
            ++f.nb_grouping_tests;
            probe.test(c);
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

// The same outcome without the walk. The walk visits home, then the nodes below home down to
// `lowest` and those above up to `highest`, merged by b - dist and dist - b (both grow along
// their side, so the order is a sort by that key, the lower side first on ties); its count is
// the elements of those nodes. Only elements within `far` of M's begin on both sequences can
// link, and with non-positive gap costs only those whose facing ends are close enough for
// the penalty to leave the join above both parts: each node holds them in one stretch of its
// right_end order, and only nodes near b hold any. Those are tested in the walk's order.
void link_MA_indexed(avl_tree& tree, avl_node* home, const link_probe& probe, std::int64_t b,
                     std::int64_t lowest, std::int64_t highest, feature& f) {
    const MA& m = probe.m;
    const std::int64_t hd = home->dist;
    // Below home down to lowest, home, above home up to highest: one stretch of diagonals.
    f.nb_grouping_tests += diagonal_counts_between(tree.counts, std::min(lowest, hd), std::max(highest, hd));

    const std::int64_t far = probe.far;
    std::int64_t ahead = far - 1, behind = far - 1;   // d = min(fl, fr) must lie in [-behind, ahead]
    if (max_abs_cost > 0 && params.gap_open <= 0 && params.gap_extend <= 0 && m.score > 0) {
        // v <= m + n + penalty(d), and v > max(m, n) needs penalty(d) > -m.
        ahead = std::min(ahead, m.score / max_abs_cost + 1);
        behind = std::min(behind, m.score / (2 * max_abs_cost) + 1);
    }
    const std::int64_t rb = m.right_begin, lb = m.left_begin;
    const std::int64_t band = far - 1 + behind;       // |b - dist| beyond it: no element can link
    const auto visit = [&](avl_node* node) {
        const std::int64_t c = lb - node->dist;       // fl = c - right_end, fr = rb - right_end
        const std::int64_t lo = std::max({std::min(rb, c) - ahead, rb - far + 1, c - far + 1});
        const std::int64_t hi = std::min({std::min(rb, c) + behind, rb + far - 1, c + far - 1});
        if (lo > hi) return;
        list_MA* e = node->elems.tail;
        while (e != nullptr && e->ma->right_end > hi) e = e->prev;
        for (; e != nullptr && e->ma->right_end >= lo; e = e->prev) probe.test(e);
    };

    // The first node of each side inside the band and the reach.
    const std::int64_t r_top = std::min(hd - 1, b + band), r_floor = std::max(lowest, b - band);
    avl_node* r = nullptr;
    if (r_top >= r_floor) {
        if (r_top == hd - 1) {
            r = home->prev;
        } else {
            r = avl_find_nearest(tree, r_top);
            if (r != nullptr && r->dist > r_top) r = nullptr;
        }
        if (r != nullptr && r->dist < r_floor) r = nullptr;
    }
    const std::int64_t q_bottom = std::max(hd + 1, b - band), q_ceiling = std::min(highest, b + band);
    avl_node* q = nullptr;
    if (q_bottom <= q_ceiling) {
        if (q_bottom == hd + 1) {
            q = home->next;
        } else {
            q = avl_find_nearest(tree, q_bottom);
            if (q != nullptr && q->dist < q_bottom) q = q->next;
        }
        if (q != nullptr && q->dist > q_ceiling) q = nullptr;
    }

    visit(home);
    while (r != nullptr || q != nullptr) {
        const bool from_r = r != nullptr && (q == nullptr || !(q->dist - b < b - r->dist));
        if (from_r) {
            visit(r);
            r = r->prev;
            if (r != nullptr && r->dist < r_floor) r = nullptr;
        } else {
            visit(q);
            q = q->next;
            if (q != nullptr && q->dist > q_ceiling) q = nullptr;
        }
    }
}

}  // namespace

// Partners are searched on the diagonals around M's begin diagonal, nearest first, walking
// the neighbour chain outward from M's own node until both sides leave the reach.
void link_MA(list_MA* x, group_state& g, feature& f) {
    const MA& m = *x->ma;
    avl_node* const home = avl_find_nearest(g.tree, end_diagonal(m));
    if (home == nullptr) return;
    const std::int64_t b = m.left_begin - m.right_begin;
    const std::int64_t reach = diagonal_reach(m);
    const std::int64_t lowest = b - reach - 1, highest = b + reach + 1;
    const bool indexed = g.tree.counts.on;
    const link_probe probe(x, 2 * delta + 1, indexed);
    if (indexed)
        link_MA_indexed(g.tree, home, probe, b, lowest, highest, f);
    else
        link_MA_plain(home, probe, b, lowest, highest, f);
}

list_MA* open_MA(MA* a, group_state& g, std::int64_t order) {
    list_MA* qe = queue_insert_and_sort_MA(g.queue, a);
    if (qe == nullptr) return nullptr;
    qe->order = order;
    if (g.open != nullptr) g.open[order] = 1;
    const std::int64_t key = end_diagonal(*a);
    avl_node* nearest = avl_find_nearest(g.tree, key);     // before the probe may insert the key
    avl_node* node = avl_probe(g.tree, key);
    list_MA* e = node->elems.head != nullptr ? queue_push_and_sort_MA(node->elems, a, qe)
                                             : new_data(node, nearest, qe);
    diagonal_counts_add(g.tree.counts, key, 1);
    e->order = order;
    return e;
}

bool join_MA_pair(list_MA* x, list_MA* c, group_state& g, feature& f) {
    if (!merge_MA_pair(x, c, g.tree, g.queue, f)) return false;
    if (g.open != nullptr) g.open[c->order] = 0;
    MA* n1 = x->ma;
    list_MA* s = open_MA(n1, g, x->order);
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
        list_MA* popped = queue_pop_MA(g.queue);
        if (g.open != nullptr) g.open[popped->order] = 0;
        free_list_MA(popped);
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

void index_end_diagonals(const MA* first, group_state& g) {
    // A merged MA ends where the one it absorbed ended: no other key can arise in the pass.
    const std::int64_t chunk = first->right_chunk;
    std::int64_t n = 0;
    for (const MA* a = first; a != nullptr && a->right_chunk == chunk; a = a->next) ++n;
    diagonal_counts_reserve(g.tree.counts, n);
    n = 0;
    for (const MA* a = first; a != nullptr && a->right_chunk == chunk; a = a->next)
        g.tree.counts.keys[n++] = end_diagonal(*a);
    diagonal_counts_reset(g.tree.counts, n);
}

namespace {

// One step of a pass: m joins the sweep, with its partners, and whatever the window leaves
// behind is retired.
void sweep_to(MA* m, std::int64_t order, group_state& g, feature& f) {
    ++f.nb_postpros;
    list_MA* x = open_MA(m, g, order);
    if (x == nullptr) return;
    x->customer = table_MA_new("l->customer", "\"main_regroup\"()");
    x->producer = table_MA_new("l->producer", "\"main_regroup\"()");
    link_MA(x, g, f);
    if (m->right_begin - g.window > g.sweep_pos) {
        g.sweep_pos = m->right_begin - g.window;
        window_deleter(g.sweep_pos, g, f);
    }
}

void end_sweep(group_state& g, feature& f) {
    g.sweep_pos = gp_second->size;
    window_deleter(g.sweep_pos, g, f);
    clear_tree(g);
}

}  // namespace

MA* main_regroup(MA* before, MA* first, group_state& g, feature& f) {
    g.sweep_pos = 0;
    g.queue = queue_MA{};
    g.tree.root = nullptr;
    const std::int64_t chunk = first->right_chunk;
    g.tree.counts.on = false;
    if (!g.plain_links) index_end_diagonals(first, g);
    MA* m = first;
    for (; m != nullptr && m->right_chunk == chunk; m = m->next) sweep_to(m, 0, g, f);
    MA* const after = m;
    end_sweep(g, f);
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

namespace {

// The first pass's window, or -1 when -w or -W disable grouping.
std::int64_t first_window() {
    return params.window_coef > 1.0 && params.window_min <= params.window_max ? params.window_min : -1;
}

// The window of the pass after the one with `window`, or -1 after the last.
std::int64_t next_window(std::int64_t window) {
    // window * coef truncated, or one more when that does not grow; compared in double first
    // since the product may pass the 64-bit range.
    const double grown = static_cast<double>(window) * params.window_coef;
    if (grown >= static_cast<double>(params.window_max) + 1.0) return -1;
    std::int64_t next = static_cast<std::int64_t>(grown);
    if (next == window) next = window + 1;
    return next > params.window_max ? -1 : next;
}

// Every pass over the chunk group at `first`, one after another; returns the next group's first.
MA* serial_passes(MA* before, MA* first, group_state& g, feature& f) {
    g.window = first_window();
    MA* const after = main_regroup(before, first, g, f);
    for (g.window = next_window(g.window); g.window >= 0; g.window = next_window(g.window))
        main_regroup(before, before != nullptr ? before->next : f.ma_head, g, f);
    return after;
}

}  // namespace

// One pass of a pipeline over a chunk group's MAs, items[begin, end) in list order. A pass reads
// the items below the frontier above it (the pass before, or what settles the items) and skips
// those dropped (null) or absorbed there.
//
// Why an item below a pass's frontier is settled for that pass: the pass reaches MAs only
// through its queue and tree (links, merges, retirement all start there), and an MA leaves
// the queue for good when it is retired without a join or absorbed; a joined MA goes back in
// at once, under the same order. So an item that was opened and is not in the queue can no
// longer change in this pass, nor be absorbed. The frontier is the first item opened and still
// in the queue (or the next item to open): everything below it has its final state for the
// pass, and the passes below touch only items below it too, which the pass above never
// reaches again. A pass never writes an item above its own read position.
struct pass_stage {
    task t;   // first member: the task is the pass
    group_state g;
    std::unique_ptr<feature> counters;   // the pass's link and test counts
    MA* const* items = nullptr;
    std::int64_t begin = 0, end = 0;
    std::vector<std::uint8_t> open;      // by item - begin
    std::int64_t pos = 0;                // next item to open
    std::int64_t low = 0;                // the frontier, on the pass's own thread
    const std::atomic<std::int64_t>* above = nullptr;   // null: every item is settled already
    pass_stage* down = nullptr;
    std::atomic<std::int64_t> frontier{0};
    std::atomic<int> queued{0};          // 1 while given to the pool or running; stays 1 when done
    task_group* group = nullptr;
    const group_pipeline* how = nullptr;
    std::string messages;
    std::vector<tuple_stock> freed;
    std::int64_t cpu = 0;
};

namespace {

// Seq_cst on both sides: a pass going idle stores `queued` then reads the frontier above, the
// one above stores its frontier then swaps `queued`; one of the two sees the other.
void wake(pass_stage* s) {
    if (s != nullptr && s->queued.exchange(1) == 0) submit_task(*s->group, s->t);
}

std::int64_t settled_above(const pass_stage& s) {
    return s.above != nullptr ? std::min(s.above->load(), s.end) : s.end;
}

void hand_on(pass_stage& s) {
    while (s.low < s.pos && s.open[static_cast<std::size_t>(s.low - s.begin)] == 0) ++s.low;
    if (s.low > s.frontier.load(std::memory_order_relaxed)) {
        s.frontier.store(s.low);
        wake(s.down);
    }
}

enum class stage_step { idle, yielded, done };

stage_step advance(pass_stage& s) {
    const std::int64_t batch = std::max<std::int64_t>(1, s.how->batch);
    for (;;) {
        const std::int64_t limit = settled_above(s);
        if (s.pos == s.end && limit == s.end) {
            end_sweep(s.g, *s.counters);
            return stage_step::done;
        }
        if (s.pos >= limit) return stage_step::idle;
        const std::int64_t stop = std::min(limit, s.pos + batch);
        for (; s.pos < stop; ++s.pos) {
            MA* m = s.items[s.pos];
            if (m != nullptr && m->tuples != nullptr) sweep_to(m, s.pos - s.begin, s.g, *s.counters);
        }
        hand_on(s);
        if (s.how->yield) return stage_step::yielded;
    }
}

void run_pass_stage(task& t) {
    pass_stage& s = reinterpret_cast<pass_stage&>(t);
    for (;;) {
        const std::int64_t t0 = own_cpu_time();
        stage_step step;
        {
            const message_capture capture(s.messages);
            step = advance(s);
        }
        s.cpu += own_cpu_time() - t0;
        s.freed.push_back(take_freed_tuples());
        // From here on the pass may run elsewhere once handed back: only locals are read.
        if (step == stage_step::done) {
            pass_stage* const down = s.down;
            s.frontier.store(s.end);
            wake(down);
            return;
        }
        if (step == stage_step::yielded) {
            submit_task(*s.group, s.t);
            return;
        }
        const std::int64_t at = s.pos, end = s.end;
        const std::atomic<std::int64_t>* const above = s.above;
        s.queued.store(0);
        const std::int64_t limit = above != nullptr ? std::min(above->load(), end) : end;
        if (limit == at && at != end) return;
        if (s.queued.exchange(1) != 0) return;
    }
}

// Where a pipeline's passes leave what they did: the caller's state, and the messages when
// they wait their turn.
struct pipeline_out {
    group_state& g;
    feature& f;
    std::string* messages = nullptr;
};

// Every pass over items[begin, end), at most how.depth at once; the first follows
// `settled` when given (its follower is set to that pass). Absorbers, counts, CPU and messages
// go out in pass order, as the passes one after another would leave them. `keys` are the end
// diagonals of the items as they were before any pass.
void pipelined_passes(MA* const* items, std::int64_t begin, std::int64_t end, const std::int64_t* keys,
                      settled_items* settled, const group_pipeline& how, pipeline_out out) {
    const std::int64_t n = end - begin;
    const std::size_t depth = static_cast<std::size_t>(std::max<std::int64_t>(1, how.depth));
    // Every pass counts over the same keys: sorted once, each pass's reset finds them in order.
    std::vector<std::int64_t> distinct;
    if (!out.g.plain_links) {
        distinct.assign(keys, keys + n);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    }
    std::vector<std::int64_t> windows;
    bool first_round = true;
    for (std::int64_t w = first_window(); w >= 0; first_round = false) {
        windows.clear();
        for (; w >= 0 && windows.size() < depth; w = next_window(w)) windows.push_back(w);
        const std::size_t k = windows.size();
        std::vector<std::unique_ptr<pass_stage>> stages;
        // A pass waiting on the settling side has nothing pending of its own: it joins that
        // side's group, which stays pending until the last item is settled and the pass woken.
        const bool follows = first_round && settled != nullptr;
        task_group own;
        task_group& group = follows ? *settled->feeders : own;
        for (std::size_t i = 0; i < k; ++i) {
            auto& s = *stages.emplace_back(std::make_unique<pass_stage>());
            s.t.run = run_pass_stage;
            s.g.window = windows[i];
            s.g.plain_links = out.g.plain_links;
            s.counters = std::make_unique<feature>();
            s.items = items;
            s.begin = s.pos = s.low = begin;
            s.end = end;
            s.frontier.store(begin);
            s.open.assign(static_cast<std::size_t>(n), 0);
            s.g.open = s.open.data();
            if (i > 0) {
                s.above = &stages[i - 1]->frontier;
                stages[i - 1]->down = &s;
            } else if (follows) {
                s.above = &settled->settled;
            }
            s.group = &group;
            s.how = &how;
            if (!out.g.plain_links) {
                // A merged MA ends where the one it absorbed ended: the keys before the first
                // pass hold those of every later one.
                const auto m = static_cast<std::int64_t>(distinct.size());
                diagonal_counts_reserve(s.g.tree.counts, m);
                std::copy(distinct.begin(), distinct.end(), s.g.tree.counts.keys.get());
                diagonal_counts_reset(s.g.tree.counts, m);
            }
        }
        if (follows) settled->follower.store(stages[0].get());
        wake(stages[0].get());
        wait_tasks(group);
        for (auto& sp : stages) {
            pass_stage& s = *sp;
            if (!s.messages.empty()) {
                if (out.messages != nullptr) *out.messages += s.messages;
                else message(s.messages);
            }
            for (const tuple_stock& stock : s.freed) give_tuple_stock(stock);
            out.f.nb_postpros += s.counters->nb_postpros;
            out.f.nb_grouping_tests += s.counters->nb_grouping_tests;
            out.f.nb_linked += s.counters->nb_linked;
            out.f.cpu_postproc += s.cpu;
            for (std::int64_t i = 0; i < s.g.nb_absorbers; ++i) record_absorber(out.g, s.g.absorbers[i]);
        }
    }
}

std::vector<std::int64_t> end_diagonals(MA* const* items, std::int64_t n) {
    std::vector<std::int64_t> keys(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)] = end_diagonal(*items[i]);
    return keys;
}

}  // namespace

void group_MA_list(feature& f, link_search search) {
    if (first_window() >= 0) {
        group_state g;
        g.plain_links = search == link_search::plain;
        MA* before = nullptr;
        for (MA* first = f.ma_head; first != nullptr;) {
            first = serial_passes(before, first, g, f);
            before = f.ma_tail;
        }
        restat_absorbers(g, f);
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
}

void group_MA_list_pipelined(feature& f, link_search search, const group_pipeline& how,
                             std::vector<MA*>* list) {
    if (first_window() >= 0) {
        const bool one_pass = next_window(first_window()) < 0;
        group_state g;
        g.plain_links = search == link_search::plain;
        MA* before = nullptr;
        std::vector<MA*> items;
        std::vector<MA*> kept;
        std::size_t at = 0;   // first's index in *list
        for (MA* first = f.ma_head; first != nullptr;) {
            items.clear();
            MA* after = first;
            if (list != nullptr) {
                for (; at < list->size() && (*list)[at]->right_chunk == first->right_chunk; ++at)
                    items.push_back((*list)[at]);
                after = at < list->size() ? (*list)[at] : nullptr;
            } else {
                for (; after != nullptr && after->right_chunk == first->right_chunk; after = after->next)
                    items.push_back(after);
            }
            if (one_pass || static_cast<std::int64_t>(items.size()) < how.min_group) {
                first = serial_passes(before, first, g, f);
                if (list != nullptr)
                    for (MA* a = before != nullptr ? before->next : f.ma_head; a != first; a = a->next) kept.push_back(a);
            } else {
                const std::int64_t n = static_cast<std::int64_t>(items.size());
                const std::vector<std::int64_t> keys = end_diagonals(items.data(), g.plain_links ? 0 : n);
                pipelined_passes(items.data(), 0, n, keys.data(), nullptr, how, pipeline_out{g, f});
                drop_absorbed_absorbers(g);
                if (list != nullptr)
                    for (MA* a : items)
                        if (a->tuples != nullptr) kept.push_back(a);
                remove_absorbed_MAs(before, first, after, f);
                first = after;
            }
            before = f.ma_tail;
        }
        if (list != nullptr) *list = std::move(kept);
        restat_absorbers(g, f, list);
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
}

bool take_settling_items(feature& f, settled_items& s, const group_pipeline& how) {
    constexpr std::size_t most_groups = 64;
    if (first_window() < 0) return false;
    std::int64_t n = 0;
    std::vector<std::int64_t> ends;
    for (const MA* a = f.ma_head; a != nullptr; a = a->next, ++n) {
        if (a->next == nullptr || a->next->right_chunk != a->right_chunk) {
            // The groups must stay the runs of equal chunks once some MAs are dropped.
            if (a->next != nullptr && a->next->right_chunk < a->right_chunk) return false;
            if (ends.size() == most_groups) return false;
            ends.push_back(n + 1);
        }
    }
    if (n < how.min_group) return false;
    s.items.clear();
    s.items.reserve(static_cast<std::size_t>(n));
    for (MA* a = f.ma_head; a != nullptr; a = a->next) s.items.push_back(a);
    s.group_ends = std::move(ends);
    s.keys = end_diagonals(s.items.data(), n);
    s.settled.store(0);
    s.follower.store(nullptr);
    f.ma_head = f.ma_tail = nullptr;
    return true;
}

void wake_follower(settled_items& s) { wake(s.follower.load()); }

void group_settling_items(feature& f, settled_items& s, const std::function<void()>& settled_done,
                          const group_pipeline& how) {
    const bool one_pass = next_window(first_window()) < 0;
    group_state g;
    std::string messages;
    const pipeline_out out{g, f, &messages};
    std::int64_t begin = 0;
    for (const std::int64_t end : s.group_ends) {
        if (!one_pass && end - begin >= how.min_group) {
            pipelined_passes(s.items.data(), begin, end, s.keys.data() + begin, &s, how, out);
        } else {
            wait_tasks_until(*s.feeders, s.settled, end);
            group_pipeline one = how;
            one.depth = 1;
            pipelined_passes(s.items.data(), begin, end, s.keys.data() + begin, nullptr, one, out);
        }
        begin = end;
    }
    wait_tasks(*s.feeders);
    settled_done();
    if (!messages.empty()) message(messages);
    drop_absorbed_absorbers(g);
    f.ma_head = f.ma_tail = nullptr;
    for (MA* a : s.items) {
        if (a == nullptr) continue;
        if (a->tuples == nullptr) {
            free_MA(a);
            continue;
        }
        if (f.ma_tail == nullptr) f.ma_head = a;
        else f.ma_tail->next = a;
        f.ma_tail = a;
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
    restat_absorbers(g, f);
}

}  // namespace zelk
