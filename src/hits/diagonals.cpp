#include "hits/diagonals.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/memory.h"

namespace zelk {

namespace {

void allocate_set(live_set& s, std::int64_t cap, bool wide) {
    const std::size_t n = static_cast<std::size_t>(cap);
    s.cap = cap;
    s.count = 0;
    s.keys.reset(static_cast<std::uint32_t*>(
        checked_malloc(n * sizeof(std::uint32_t), "last_tuple_pos_with_diag", "errmessage()")));
    std::fill_n(s.keys.get(), n, live_empty);
    if (wide) {
        s.cells64.reset(static_cast<live_cell<std::int64_t>*>(
            checked_malloc(n * sizeof(live_cell<std::int64_t>), "last_tuple_pos_with_diag", "errmessage()")));
        s.cells32.reset();
    } else {
        s.cells32.reset(static_cast<live_cell<std::int32_t>*>(
            checked_malloc(n * sizeof(live_cell<std::int32_t>), "last_tuple_pos_with_diag", "errmessage()")));
        s.cells64.reset();
    }
    // count stays at most cap / 2 + 1 between sweeps.
    s.used.reset(static_cast<std::uint32_t*>(
        checked_malloc((n / 2 + 2) * sizeof(std::uint32_t), "last_tuple_ptr_with_diag", "errmessage()")));
}

void empty_set(live_set& s) {
    std::uint32_t* keys = s.keys.get();
    const std::uint32_t* used = s.used.get();
    for (std::int64_t j = 0; j < s.count; ++j) keys[used[j]] = live_empty;
    s.count = 0;
}

// Clears the words of the blocks of every slot in the table (and of the other blocks in them).
void unmark_blocks(live_slots& s) {
    const std::uint32_t* keys = s.cur.keys.get();
    const std::uint32_t* used = s.cur.used.get();
    for (std::int64_t j = 0; j < s.cur.count; ++j) s.blocks[(keys[used[j]] >> live_block_shift) >> 6] = 0;
}

std::int64_t set_bytes(const live_set& s, bool wide) {
    const std::int64_t cell = wide ? sizeof(live_cell<std::int64_t>) : sizeof(live_cell<std::int32_t>);
    return s.cap * (static_cast<std::int64_t>(sizeof(std::uint32_t)) + cell) +
           (s.cap / 2 + 2) * static_cast<std::int64_t>(sizeof(std::uint32_t));
}

}  // namespace

live_slots create_live_slots(bool wide, std::int64_t every, std::int64_t mask) {
    live_slots s;
    allocate_set(s.cur, live_cap_min, wide);
    allocate_set(s.spare, live_cap_min, wide);
    s.every = std::max<std::int64_t>(1, every);
    s.mask = mask;
    // One word more than the blocks need: the test reads 8 bytes from any block's byte.
    s.block_words = ((mask >> live_block_shift) >> 6) + 2;
    s.blocks.reset(static_cast<std::uint64_t*>(checked_malloc(
        static_cast<std::size_t>(s.block_words) * sizeof(std::uint64_t), "recent_write_bits", "errmessage()")));
    std::fill_n(s.blocks.get(), s.block_words, 0);
    return s;
}

void clear_live_slots(live_slots& s) {
    unmark_blocks(s);
    empty_set(s.cur);
    s.next_sweep = 0;
}

template <class Slot>
void sweep_live_slots(live_slots& s, std::int64_t cutoff) {
    live_set& from = s.cur;
    const live_cell<Slot>* cells = live_cells<Slot>(from);
    const std::uint32_t* used = from.used.get();
    std::int64_t keep = 0;
    for (std::int64_t j = 0; j < from.count; ++j) keep += (cells[used[j]].value >> 1) >= cutoff ? 1 : 0;
    std::int64_t cap = from.cap;
    while (4 * keep + 8 > cap) cap *= 2;
    live_set& to = s.spare;
    if (to.cap != cap) allocate_set(to, cap, sizeof(Slot) == 8);
    live_cell<Slot>* out = live_cells<Slot>(to);
    const std::uint32_t* keys = from.keys.get();
    unmark_blocks(s);
    // In the order taken, so that a sweep gives the same table wherever it runs.
    for (std::int64_t j = 0; j < from.count; ++j) {
        const std::uint32_t b = used[j];
        if ((cells[b].value >> 1) < cutoff) continue;
        out[live_take(to, keys[b])] = cells[b];
        live_mark_block(s, keys[b]);
    }
    empty_set(from);
    std::swap(s.cur, s.spare);
}

template void sweep_live_slots<std::int32_t>(live_slots&, std::int64_t);
template void sweep_live_slots<std::int64_t>(live_slots&, std::int64_t);

std::int64_t live_slots_bytes(const live_slots& s, bool wide) {
    return set_bytes(s.cur, wide) + set_bytes(s.spare, wide) + s.block_words * 8;
}

}  // namespace zelk
