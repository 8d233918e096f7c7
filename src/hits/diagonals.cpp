#include "hits/diagonals.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/memory.h"

namespace zelk {

namespace {

template <class Slot>
void allocate_buckets(live_set& s, std::size_t n) {
    owned<live_bucket<Slot>[]> made(static_cast<live_bucket<Slot>*>(
        checked_malloc(n * sizeof(live_bucket<Slot>), "last_tuple_pos_with_diag", "errmessage()")));
    std::fill_n(made.get(), n, live_bucket<Slot>{live_empty, 0});
    if constexpr (sizeof(Slot) == 4) {
        s.buckets32 = std::move(made);
        s.buckets64.reset();
    } else {
        s.buckets64 = std::move(made);
        s.buckets32.reset();
    }
}

void allocate_set(live_set& s, std::int64_t cap, bool wide) {
    const std::size_t n = static_cast<std::size_t>(cap);
    s.cap = s.room = cap;
    s.count = 0;
    if (wide) allocate_buckets<std::int64_t>(s, n);
    else allocate_buckets<std::int32_t>(s, n);
    s.ptrs.reset(static_cast<std::uint32_t*>(
        checked_malloc(n * sizeof(std::uint32_t), "last_tuple_ptr_with_diag", "errmessage()")));
    // count stays at most cap / 2 + 1.
    s.used.reset(static_cast<std::uint32_t*>(
        checked_malloc((n / 2 + 2) * sizeof(std::uint32_t), "last_tuple_ptr_with_diag", "errmessage()")));
}

// Every bucket and block bit of a table empty again: whole arrays where that writes fewer
// lines than one per slot taken. The whole bucket array rewritten also has it in the caches
// for the epoch that follows, which costs less than finding its lines one miss at a time.
template <class Slot>
void empty_set(live_set& s, std::int64_t block_words) {
    live_bucket<Slot>* keys = live_buckets<Slot>(s);
    const std::uint32_t* used = s.used.get();
    const std::uint64_t others = ~(live_side_bits << s.side);
    if (block_words / 8 < s.count) {
        for (std::int64_t j = 0; j < block_words; ++j) s.blocks[j] &= others;
    } else {
        for (std::int64_t j = 0; j < s.count; ++j)
            s.blocks[(2 * (live_slot<Slot>(s, used[j]) >> live_block_shift)) >> 6] &= others;
    }
    if (s.cap / (64 / static_cast<std::int64_t>(sizeof(live_bucket<Slot>))) < s.count) {
        // Every byte 0xFF: each key live_empty, and the values never read.
        std::memset(static_cast<void*>(keys), 0xFF, static_cast<std::size_t>(s.cap) * sizeof(live_bucket<Slot>));
    } else {
        for (std::int64_t j = 0; j < s.count; ++j) keys[used[j]].key = live_empty;
    }
    s.count = 0;
}

void empty_set(live_set& s, std::int64_t block_words, bool wide) {
    if (wide) empty_set<std::int64_t>(s, block_words);
    else empty_set<std::int32_t>(s, block_words);
}

template <class Slot>
void rehash(live_set& s, std::int64_t cap) {
    live_set grown;
    grown.blocks = s.blocks;   // the same slots: the same bits
    grown.side = s.side;
    allocate_set(grown, cap, sizeof(Slot) == 8);
    const live_bucket<Slot>* have = live_buckets<Slot>(s);
    live_bucket<Slot>* into = live_buckets<Slot>(grown);
    for (std::int64_t j = 0; j < s.count; ++j) {
        const std::uint32_t b = s.used[j];
        const std::int64_t g = live_take<Slot>(grown, live_slot<Slot>(s, b));
        into[g].value = have[b].value;
        if ((have[b].value & 1) != 0) grown.ptrs[g] = s.ptrs[b];
    }
    s = std::move(grown);
}

}  // namespace

live_slots create_live_slots(bool wide, std::int64_t epoch_len, std::int64_t mask) {
    live_slots s;
    s.wide = wide;
    s.mask = mask;
    s.epoch_len = std::max<std::int64_t>(1, epoch_len);
    // One word more than the blocks need: the test reads 8 bytes from any block's byte.
    s.block_words = ((2 * (mask >> live_block_shift)) >> 6) + 2;
    s.blocks.reset(static_cast<std::uint64_t*>(checked_malloc(
        static_cast<std::size_t>(s.block_words) * sizeof(std::uint64_t), "recent_write_bits", "errmessage()")));
    std::fill_n(s.blocks.get(), s.block_words, 0);
    for (unsigned k = 0; k < 2; ++k) {
        allocate_set(s.sets[k], live_cap_min, wide);
        s.sets[k].blocks = s.blocks.get();
        s.sets[k].side = k;
    }
    return s;
}

void clear_live_slots(live_slots& s) {
    for (live_set& t : s.sets) empty_set(t, s.block_words, s.wide);
    s.cur = 0;
    s.epoch_end = 0;
}

void live_next_epoch(live_slots& s, std::int64_t right_pos) {
    if (right_pos < s.epoch_end + s.epoch_len) {
        s.cur ^= 1;
        live_set& t = s.sets[s.cur];
        empty_set(t, s.block_words, s.wide);
        // The buckets the epoch just ended needed, and a quarter more: hits per position change
        // slowly along the sequence, and a table kept larger than the hits alive only spreads
        // them over more lines, while one grown within the epoch costs a rehash.
        const std::int64_t ended = s.sets[s.cur ^ 1].count;
        const std::int64_t need = 2 * (ended + ended / 4) + 2;
        std::int64_t cap = live_cap_min;
        while (cap < need) cap *= 2;
        // Within twice the cap the table keeps the buckets it has (every bucket not taken is
        // empty): caps that move between two powers of two from epoch to epoch would cost a
        // fresh allocation of some hundred KB, and its page faults, at each change.
        if (cap <= t.room && t.room <= 2 * cap) t.cap = cap;
        else allocate_set(t, cap, s.wide);
        s.epoch_end += s.epoch_len;
    } else {
        // Nothing was written during the last epoch_len positions: both tables can go.
        clear_live_slots(s);
        s.epoch_end = right_pos + s.epoch_len;
    }
}

void live_grow(live_slots& s) {
    live_set& t = s.sets[s.cur];
    if (s.wide) rehash<std::int64_t>(t, 2 * t.cap);
    else rehash<std::int32_t>(t, 2 * t.cap);
}

std::int64_t live_slots_bytes(const live_slots& s) {
    std::int64_t bytes = 0;
    const std::int64_t bucket = s.wide ? sizeof(live_bucket<std::int64_t>) : sizeof(live_bucket<std::int32_t>);
    for (const live_set& t : s.sets) bytes += t.room * (bucket + 4) + (t.room / 2 + 2) * 4;
    return bytes + s.block_words * 8;
}

}  // namespace zelk
