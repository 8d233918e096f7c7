#include "hits/tuple.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#include "base/diag.h"
#include "base/memory.h"

namespace zelk {

namespace {

constexpr auto rlx = std::memory_order_relaxed;
// Past this many, a thread's freed lists go back to malloc: the post-processing frees many
// but makes none, and the scan's stock refills from the sub-thread's hand-back.
constexpr std::int64_t stock_max = std::int64_t{1} << 18;

// A freed tuple's diag holds a hint: the tuple this thread freed `hint_depth` frees before it,
// which a last-in first-out stock hands out that many tuples later. CreateTuple fetches it
// then, since the list itself names each tuple only one step ahead, and the scan makes tuples
// faster than a cold line comes in. Only ever fetched, never read: a stale hint costs a line.
constexpr int hint_depth = 8;

// This thread's freed tuples and lists, and the slice of a pool block it is carving new tuples
// from. The scan makes and drops tens of millions of them, and malloc would hand each block
// freed by the sub-thread back through its own arena.
struct stock_owner {
    tuple_stock s;
    tuple* freed[hint_depth] = {};   // the last frees, oldest at `at`
    int at = 0;
    std::int64_t held = 0, held_peak = 0;   // made less freed since the reset, and its top
    ~stock_owner() {
        for (tuple_list* l = s.lists; l != nullptr;) {
            tuple_list* next = l->next.load(rlx);
            std::free(l);
            l = next;
        }
    }
};
thread_local stock_owner stock;

// Threads carve their new tuples from slices of one shared block, not from a block each: a
// block is a huge page, zeroed and resident at its first touch, and most threads need only a
// few new tuples after their first piece.
std::mutex carve_lock;
std::uint32_t nb_blocks = 0;
tuple* carve_next = nullptr;
tuple* carve_end = nullptr;

void* new_tuple_cell() {
    tuple_stock& o = stock.s;
    if (o.block_next == o.block_end) {
        std::lock_guard<std::mutex> hold(carve_lock);
        if (carve_next == carve_end) {
            const std::uint32_t b = nb_blocks++;
            if (b >= tuple_pool::max_blocks) alloc_failed("__tuple_tmp__", "CreateTuple()");
            auto* block = static_cast<tuple*>(
                checked_malloc_large(tuple_pool::block_bytes, "__tuple_tmp__", "CreateTuple()"));
            *reinterpret_cast<std::uint32_t*>(block) = b;
            tuple_pool::blocks[b].store(block, std::memory_order_release);
            carve_next = block + 1;
            carve_end = block + tuple_pool::per_block;
        }
        o.block_next = carve_next;
        o.block_end = carve_next + std::min<std::ptrdiff_t>(tuple_pool::slice_cells, carve_end - carve_next);
        carve_next = o.block_end;
    }
    return o.block_next++;
}

}  // namespace

tuple* CreateTuple(std::int64_t pos, std::int64_t diag, std::int64_t size) {
    tuple_stock& s = stock.s;
    stock.held_peak = std::max(stock.held_peak, ++stock.held);
    void* block = s.tuples;
    if (block != nullptr) {
        if (const std::int64_t hint = s.tuples->diag; hint != 0)
            __builtin_prefetch(reinterpret_cast<const void*>(hint), 1);
        s.tuples = s.tuples->next.load(rlx);
        --s.nb_tuples;
        if (s.tuples == nullptr) s.tuples_tail = nullptr;
        else __builtin_prefetch(s.tuples, 1);   // the next one is cold: the sub-thread freed it
    } else {
        block = new_tuple_cell();
    }
    tuple* t = new (block) tuple{};
    t->pos.store(pos, rlx);
    t->diag = diag;
    t->size.store(size, rlx);
    return t;
}

tuple_list* CreateTupleList() {
    tuple_stock& s = stock.s;
    void* block = s.lists;
    if (block != nullptr) {
        s.lists = s.lists->next.load(rlx);
        --s.nb_lists;
        if (s.lists == nullptr) s.lists_tail = nullptr;
        else __builtin_prefetch(s.lists, 1);
    } else {
        block = checked_malloc(sizeof(tuple_list), "_tl_tmp", "CreateTupleList()");
    }
    return new (block) tuple_list{};
}

namespace {

void keep_tuple(tuple_stock& s, void* cell) {
    ++s.nb_tuples;
    tuple* kept = new (cell) tuple{};
    kept->next.store(s.tuples, rlx);
    if (s.tuples == nullptr) s.tuples_tail = kept;
    s.tuples = kept;
}

}  // namespace

void free_tuple(tuple* t) {
    t->~tuple();
    keep_tuple(stock.s, t);
    stock_owner& o = stock;
    --o.held;
    t->diag = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(o.freed[o.at]));
    o.freed[o.at] = t;
    o.at = (o.at + 1) % hint_depth;
}

void free_tuple_list_node(tuple_list* l) {
    tuple_stock& s = stock.s;
    l->~tuple_list();
    if (s.nb_lists >= stock_max) {
        std::free(l);
        return;
    }
    ++s.nb_lists;
    tuple_list* kept = new (l) tuple_list{};
    kept->next.store(s.lists, rlx);
    if (s.lists == nullptr) s.lists_tail = kept;
    s.lists = kept;
}

tuple_stock take_tuple_stock() {
    const tuple_stock taken = stock.s;
    stock.s = tuple_stock{};
    return taken;
}

tuple_stock take_freed_tuples() {
    tuple_stock taken = stock.s;
    taken.block_next = taken.block_end = nullptr;
    const tuple_stock kept{.block_next = stock.s.block_next, .block_end = stock.s.block_end};
    stock.s = kept;
    return taken;
}

tuple_stock take_tuple_stock_part(std::int64_t n) {
    tuple_stock& s = stock.s;
    tuple_stock part;
    if (n <= 0 || s.tuples == nullptr) return part;
    if (n >= s.nb_tuples) {
        part.tuples = s.tuples;
        part.tuples_tail = s.tuples_tail;
        part.nb_tuples = s.nb_tuples;
        s.tuples = s.tuples_tail = nullptr;
        s.nb_tuples = 0;
        return part;
    }
    tuple* last = s.tuples;
    for (std::int64_t k = 1; k < n; ++k) last = last->next.load(rlx);
    part.tuples = s.tuples;
    part.tuples_tail = last;
    part.nb_tuples = n;
    s.tuples = last->next.load(rlx);
    s.nb_tuples -= n;
    last->next.store(nullptr, rlx);
    return part;
}

std::int64_t freed_tuple_count() { return stock.s.nb_tuples; }

void reset_tuple_peak() { stock.held = stock.held_peak = 0; }

std::int64_t tuple_peak() { return stock.held_peak; }

std::int64_t tuples_held_now() { return stock.held; }

void give_tuple_stock(const tuple_stock& given) { append_tuple_stock(stock.s, given); }

void append_tuple_stock(tuple_stock& s, const tuple_stock& given) {
    if (given.tuples != nullptr) {
        if (s.tuples == nullptr)
            s.tuples = given.tuples;
        else
            s.tuples_tail->next.store(given.tuples, rlx);
        s.tuples_tail = given.tuples_tail;
        s.nb_tuples += given.nb_tuples;
    }
    if (given.lists != nullptr) {
        if (s.lists == nullptr)
            s.lists = given.lists;
        else
            s.lists_tail->next.store(given.lists, rlx);
        s.lists_tail = given.lists_tail;
        s.nb_lists += given.nb_lists;
    }
    if (s.block_next == s.block_end) {
        s.block_next = given.block_next;
        s.block_end = given.block_end;
    } else {
        // One slice is carved at a time: the other one's uncut cells become free tuples.
        for (tuple* t = given.block_next; t != given.block_end; ++t) keep_tuple(s, t);
    }
}

}  // namespace zelk
