// tuple: an ungapped run of seed hits on one diagonal; tuple list: a chain of tuples on nearby
// diagonals. A tuple covers right positions [pos - size, pos) and left positions ending at
// pos - diag + left_offset. Tuples belong to their list until an MA takes them.
// The scan grows tuples and appends to chains while the extension sub-thread reads them to
// tell finished chains from active ones, so those fields are atomic (relaxed is enough: the
// sub-thread only decides on chains whose last hit is far behind the scan).
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk {

struct tuple {
    std::atomic<tuple*> next{nullptr};
    std::atomic<std::int64_t> pos{0};    // right end, exclusive
    std::int64_t diag = 0;               // right end - left end (+ left_offset in a tuple list)
    std::atomic<std::int64_t> size{0};
};

struct tuple_list {
    std::atomic<tuple_list*> next{nullptr};
    tuple* head = nullptr;
};

// Tuples live in 2 MiB blocks of one process-wide pool, so that a table of one entry per
// diagonal can name its tuple in 32 bits: block number and place in the block. The first
// tuple-sized cell of a block holds the block's number. Blocks are never given back to malloc;
// their cells are reused through the stocks below.
namespace tuple_pool {
inline constexpr std::uintptr_t block_bytes = std::uintptr_t{1} << 21;
inline constexpr std::uint32_t per_block = block_bytes / 32;
inline constexpr std::uint32_t max_blocks = 1u << 16;
// Threads cut their new tuples in slices of this many cells of the block being cut (the first
// slice of a block starts after its number).
inline constexpr std::uint32_t slice_cells = 2048;
inline std::atomic<tuple*> blocks[max_blocks];
}  // namespace tuple_pool
static_assert(sizeof(tuple) == 32);

inline std::uint32_t tuple_id(const tuple* t) {
    const auto at = reinterpret_cast<std::uintptr_t>(t);
    const std::uintptr_t base = at & ~(tuple_pool::block_bytes - 1);
    const std::uint32_t block = *reinterpret_cast<const std::uint32_t*>(base);
    return block * tuple_pool::per_block + static_cast<std::uint32_t>((at - base) / sizeof(tuple));
}
inline tuple* tuple_at(std::uint32_t id) {
    return tuple_pool::blocks[id / tuple_pool::per_block].load(std::memory_order_acquire) +
           id % tuple_pool::per_block;
}

// Born here, freed by free_tuple / free_tuple_list_node only.
tuple* CreateTuple(std::int64_t pos, std::int64_t diag, std::int64_t size);
tuple_list* CreateTupleList();
void free_tuple(tuple* t);
void free_tuple_list_node(tuple_list* l);

// Freed tuples and tuple lists kept for reuse, linked through their `next` fields, with the
// tails so that a whole stock is appended in one step, and the uncut rest of the slice of a
// pool block that new tuples come from.
struct tuple_stock {
    tuple* tuples = nullptr;
    tuple* tuples_tail = nullptr;
    tuple_list* lists = nullptr;
    tuple_list* lists_tail = nullptr;
    std::int64_t nb_tuples = 0;
    std::int64_t nb_lists = 0;
    tuple* block_next = nullptr;
    tuple* block_end = nullptr;
};

// Every thread keeps what it frees, and its slice, for its own next CreateTuple/CreateTupleList
// (lists beyond a bound go back to malloc). A thread hands its whole stock on before it ends,
// or its tuples and slice stay out of use for good: the sub-thread frees the chains the scan
// built, so it takes its stock at its end and the scan gives that stock to itself after the
// join; a strand worker leaves its stock in its record for the worker of the next chunk. The
// joins and thread starts order the threads.
tuple_stock take_tuple_stock();
// The freed tuples and lists only: a thread that lives on (a pool thread between pieces) keeps
// its slice, or each piece that makes one tuple would cut a new slice for good.
tuple_stock take_freed_tuples();
// Up to n of this thread's freed tuples (no lists), for another thread about to make many.
tuple_stock take_tuple_stock_part(std::int64_t n);
// How many freed tuples this thread keeps.
std::int64_t freed_tuple_count();
void give_tuple_stock(const tuple_stock& s);
// The most tuples this thread has held at once since reset_tuple_peak (made less freed): what
// a piece needed, and so about what the next one should be lent.
void reset_tuple_peak();
std::int64_t tuple_peak();
// Made less freed since reset_tuple_peak: where a piece scanned in slices ends one.
std::int64_t tuples_held_now();
// Appends `s` to `into` (neither belongs to a thread's own stock while this runs).
void append_tuple_stock(tuple_stock& into, const tuple_stock& s);

}  // namespace zelk
