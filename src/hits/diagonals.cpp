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
            checked_malloc(n * sizeof(live_cell<std::int64_t>), "last_tuple_ptr_with_diag", "errmessage()")));
        s.cells32.reset();
    } else {
        s.cells32.reset(static_cast<live_cell<std::int32_t>*>(
            checked_malloc(n * sizeof(live_cell<std::int32_t>), "last_tuple_ptr_with_diag", "errmessage()")));
        s.cells64.reset();
    }
    // count stays at most cap / 2 + 1 between sweeps.
    s.used.reset(static_cast<std::uint32_t*>(
        checked_malloc((n / 2 + 2) * sizeof(std::uint32_t), "last_tuple_ptr_with_diag", "errmessage()")));
}

// Every bucket empty again, and the words of the blocks of its slots cleared.
void empty_set(live_set& s, std::uint64_t* blocks) {
    std::uint32_t* keys = s.keys.get();
    const std::uint32_t* used = s.used.get();
    for (std::int64_t j = 0; j < s.count; ++j) {
        blocks[(keys[used[j]] >> live_block_shift) >> 6] = 0;
        keys[used[j]] = live_empty;
    }
    s.count = 0;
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
    allocate_set(s.moved, live_cap_min / 2 + 2, wide);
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
    empty_set(s.cur, s.blocks.get());
    s.next_sweep = 0;
}

template <class Slot>
void sweep_live_slots(live_slots& s, std::int64_t cutoff) {
    constexpr bool wide = sizeof(Slot) == 8;
    live_set& t = s.cur;
    if (s.moved.cap < t.cap / 2 + 2) allocate_set(s.moved, t.cap / 2 + 2, wide);
    live_cell<Slot>* cells = live_cells<Slot>(t);
    std::uint32_t* keys = t.keys.get();
    std::uint32_t* used = t.used.get();
    std::uint32_t* moved_keys = s.moved.keys.get();
    live_cell<Slot>* moved = live_cells<Slot>(s.moved);
    const std::int64_t cm = t.cap - 1;
    // In place, without a branch (live and dead alternate at random): a live slot in its home
    // bucket stays, every other bucket is emptied, and the live slots that sat past their home
    // (a dead one may have been in the way) are taken again from their home. In the order
    // taken, so that a sweep gives the same table wherever it runs.
    std::int64_t n = 0, nm = 0;
    for (std::int64_t j = 0; j < t.count; ++j) {
        const std::uint32_t b = used[j];
        const std::uint32_t key = keys[b];
        s.blocks[(key >> live_block_shift) >> 6] = 0;
        const std::int64_t live = (cells[b].value >> 1) >= cutoff ? 1 : 0;
        const std::int64_t stays = live & ((key & cm) == b ? 1 : 0);
        used[n] = b;
        n += stays;
        moved_keys[nm] = key;
        moved[nm] = cells[b];
        nm += live - stays;
        keys[b] = key | (static_cast<std::uint32_t>(stays) - 1);
    }
    t.count = n;
    for (std::int64_t j = 0; j < nm; ++j) cells[live_take(t, moved_keys[j])] = moved[j];
    for (std::int64_t j = 0; j < t.count; ++j) mark_block(s.blocks.get(), keys[used[j]]);
    if (4 * t.count + 8 <= t.cap) return;
    // Twice the buckets.
    live_set grown;
    allocate_set(grown, 2 * t.cap, wide);
    live_cell<Slot>* into = live_cells<Slot>(grown);
    for (std::int64_t j = 0; j < t.count; ++j) into[live_take(grown, keys[used[j]])] = cells[used[j]];
    s.cur = std::move(grown);
}

template void sweep_live_slots<std::int32_t>(live_slots&, std::int64_t);
template void sweep_live_slots<std::int64_t>(live_slots&, std::int64_t);

std::int64_t live_slots_bytes(const live_slots& s, bool wide) {
    return set_bytes(s.cur, wide) + set_bytes(s.moved, wide) + s.block_words * 8;
}

}  // namespace zelk
