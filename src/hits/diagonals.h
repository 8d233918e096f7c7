// The last hits on the diagonals that the scan can still reach, held in tables that follow the
// hits alive instead of the left length: open addressing keyed by the slot of the direct-mapped
// tables (the masked diagonal), the bucket being the slot's low bits, so that the neighbours of a
// diagonal sit in neighbouring buckets and the neighbour probes of a hit read one or two lines.
// Two tables, one per epoch of epoch_len right positions: a slot written in the current epoch
// is in its table, the previous epoch's table holds the slots last written then, and older
// ones are gone. A slot neither holds reads as never written: callers guarantee that it would
// only have been read by a rho test that fails (see diagonal_tables in hits/scan.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"

namespace zelk {

inline constexpr std::uint32_t live_empty = 0xFFFFFFFFu;   // a key no slot takes
inline constexpr std::int64_t live_cap_min = 4096;
inline constexpr std::int64_t live_window_max = 64;        // above 2 delta + 1, one bit each
// Slots below 2^29: the buckets (at most 4 per slot) stay below 2^32.
inline constexpr std::int64_t live_mask_max = (std::int64_t{1} << 29) - 1;
// Beside the tables, two bits per block of 2^live_block_shift slots, bit 2 b + k set when table
// k holds a slot of block b: most hits have no slot near, and that test reads one word of a
// bitmap of a quarter of a bit per slot (256 KiB for a 5 Mbp left chunk), the two tables' bits
// side by side, instead of the buckets; blocks of 16 slots call about twice as many windows
// near, and cost more than they save.
inline constexpr std::int64_t live_block_shift = 3;
inline constexpr std::uint64_t live_side_bits = 0x5555555555555555u;   // table 0's bits of a word

// A slot's key and value side by side: taking a bucket, the common step, touches one line. The
// tuple ids, read only for the few hits in tuples, live apart.
template <class Slot>
struct live_bucket {
    std::uint32_t key;     // the slot, or live_empty
    Slot value;            // 2 pos + 1 when the hit lies in a tuple, 2 pos for a pending hit
};

// One epoch's table: buckets, the buckets taken in the order taken, and where the block bits
// of its slots go.
struct live_set {
    std::int64_t cap = 0;                        // a power of two
    std::int64_t room = 0;                       // the buckets allocated, cap or more
    std::int64_t count = 0;                      // at most cap / 2 + 1
    owned<live_bucket<std::int32_t>[]> buckets32;
    owned<live_bucket<std::int64_t>[]> buckets64;
    owned<std::uint32_t[]> ptrs;                 // tuple_id, read only where the value says so
    owned<std::uint32_t[]> used;
    std::uint64_t* blocks = nullptr;             // live_slots::blocks
    unsigned side = 0;                           // its bit of each block's two
};

struct live_slots {
    live_set sets[2];
    int cur = 0;                                 // the current epoch's table
    std::int64_t epoch_len = 0;
    std::int64_t epoch_end = 0;                  // where the next epoch starts
    std::int64_t mask = 0;                       // the slots' mask
    std::int64_t block_words = 0;                // one more than the blocks need
    owned<std::uint64_t[]> blocks;               // the two tables' block bits
    bool wide = false;
};

template <class Slot>
inline live_bucket<Slot>* live_buckets(live_set& s) {
    if constexpr (sizeof(Slot) == 4) return s.buckets32.get();
    else return s.buckets64.get();
}
template <class Slot>
inline const live_bucket<Slot>* live_buckets(const live_set& s) {
    if constexpr (sizeof(Slot) == 4) return s.buckets32.get();
    else return s.buckets64.get();
}

// Empty tables of live_cap_min buckets for slots 0 .. mask.
live_slots create_live_slots(bool wide, std::int64_t epoch_len, std::int64_t mask);
// Every slot empty again; the next epoch at position 0.
void clear_live_slots(live_slots& s);
// The epochs moved on to the one of right_pos (out of line: once per epoch).
void live_next_epoch(live_slots& s, std::int64_t right_pos);
// The current table with twice the buckets.
void live_grow(live_slots& s);
// The bytes the tables hold.
std::int64_t live_slots_bytes(const live_slots& s);

// Called at every hit before its slots are read or written, so each write lands in the epoch
// of its own right position (or a later one); keeps the current table at most half full.
inline void live_advance(live_slots& s, std::int64_t right_pos) {
    if (right_pos >= s.epoch_end) live_next_epoch(s, right_pos);
    const live_set& t = s.sets[s.cur];
    if (2 * t.count + 2 > t.cap) live_grow(s);
}

// Bits 2 k and 2 k + 1 (k < nb < 29): whether table 0 and table 1 may hold a slot of block b0 + k.
inline std::uint64_t live_blocks(const live_slots& s, std::int64_t b0, std::int64_t nb) {
    std::uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(s.blocks.get()) + (b0 >> 2), sizeof word);
    return (word >> (2 * (b0 & 3))) & ((std::uint64_t{1} << (2 * nb)) - 1);
}

// True when neither table can hold a slot of first .. first + width - 1 (width < 64).
inline bool live_surely_alone(const live_slots& s, std::int64_t first, std::int64_t width) {
    const std::int64_t last = first + width - 1;
    if (last > s.mask) return false;   // the window wraps round the slots
    const std::int64_t b0 = first >> live_block_shift, nb = (last >> live_block_shift) - b0 + 1;
    return live_blocks(s, b0, nb) == 0;
}

// The slot of a taken bucket.
template <class Slot>
inline std::uint32_t live_slot(const live_set& s, std::int64_t b) {
    return live_buckets<Slot>(s)[b].key;
}

// The bucket of `slot`, or -1.
template <class Slot>
inline std::int64_t live_find(const live_set& s, std::uint32_t slot) {
    const std::int64_t cm = s.cap - 1;
    const live_bucket<Slot>* keys = live_buckets<Slot>(s);
    for (std::int64_t b = slot & cm;; b = (b + 1) & cm) {
        if (keys[b].key == slot) return b;
        if (keys[b].key == live_empty) return -1;
    }
}

// The first empty bucket from the home of `slot`, taken by `slot`.
template <class Slot>
[[gnu::always_inline]] inline std::int64_t live_claim(live_bucket<Slot>* buckets, std::int64_t cm, std::uint32_t slot) {
    std::int64_t b = slot & cm;
    if (b + 3 <= cm) {
        // The first empty of the home and the three after it without a branch: whether the
        // home is taken is as good as random, and a probe loop mispredicts on it.
        unsigned empty = 0;
#if defined(__SSE2__)
        if constexpr (sizeof(live_bucket<Slot>) == 8) {
            // Keys in the even 32-bit lanes of the two 16-byte loads.
            const __m128i none = _mm_set1_epi32(-1);
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buckets + b));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buckets + b + 2));
            const auto lanes = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, none))) |
                                                     (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, none))) << 4));
            empty = lanes & 0x55;   // bit 2 j for bucket b + j
        } else
#endif
        {
            for (unsigned j = 0; j < 4; ++j) empty |= unsigned{buckets[b + j].key == live_empty} << (2 * j);
        }
        if (empty != 0) {
            b += std::countr_zero(empty) >> 1;
            buckets[b].key = slot;
            return b;
        }
        b += 4;
    }
    while (buckets[b & cm].key != live_empty) ++b;
    b &= cm;
    buckets[b].key = slot;
    return b;
}

// Table `side` holds a slot of the block of `slot`.
inline void live_mark_block(std::uint64_t* blocks, std::uint32_t slot, unsigned side) {
    const std::uint64_t bit = 2 * (slot >> live_block_shift) + side;
    blocks[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

// The bucket where `slot`, absent, goes; it is taken.
template <class Slot>
[[gnu::always_inline]] inline std::int64_t live_take(live_set& s, std::uint32_t slot) {
    const std::int64_t b = live_claim<Slot>(live_buckets<Slot>(s), s.cap - 1, slot);
    s.used[s.count++] = static_cast<std::uint32_t>(b);
    live_mark_block(s.blocks, slot, s.side);
    return b;
}

// Slots first .. first + width - 1 (modulo M + 1, width < live_window_max) that the table
// holds, of which those before first + lo and after first + hi are known absent: bit k of the
// result for first + k, at[k] its bucket (at has width + 1 entries). An entry lies between its
// home and the first empty bucket after it, so the homes of the slots from lo to hi and the run
// of taken buckets after them are read; a window wrapping round M, where the homes are not
// consecutive once the buckets outnumber the slots, is looked up slot by slot.
template <class Slot>
inline std::uint64_t live_window(const live_set& s, std::uint32_t first, std::int64_t width, std::int64_t M,
                                 std::int64_t* at, std::int64_t lo = 0, std::int64_t hi = -1) {
    if (hi < 0) hi = width - 1;
    std::uint64_t present = 0;
    if (first + width - 1 > M && s.cap > M + 1) {
        for (std::int64_t k = 0; k < width; ++k) {
            const std::int64_t b = live_find<Slot>(s, static_cast<std::uint32_t>((first + k) & M));
            if (b >= 0) {
                present |= std::uint64_t{1} << k;
                at[k] = b;
            }
        }
        return present;
    }
    const std::int64_t cm = s.cap - 1;
    const live_bucket<Slot>* keys = live_buckets<Slot>(s);
    const std::uint32_t mask = static_cast<std::uint32_t>(M);
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    // Branch-free over the homes (which buckets are taken is as good as random); at[width] takes
    // the buckets of other slots.
    const std::int64_t b = first & cm;
    const auto look = [&](std::int64_t k) {
        const std::uint32_t key = keys[(b + k) & cm].key;
        const std::uint64_t off = (key - first) & mask;
        // off < w and key != live_empty, in arithmetic: compilers turn the comparisons into
        // branches that mispredict.
        const std::uint64_t mine = ((off - w) >> 63) & (((std::uint64_t{key} + 1) >> 32) ^ 1);
        present |= mine << (off & 63);
        at[off ^ ((off ^ w) & (mine - 1))] = (b + k) & cm;
    };
    std::int64_t k = lo;
#if defined(__SSE2__)
    if constexpr (sizeof(live_bucket<Slot>) == 8) {
        // Four buckets a step, up to the first empty one past hi, while they do not wrap.
        const __m128i none = _mm_set1_epi32(-1), from = _mm_set1_epi32(static_cast<int>(first));
        const __m128i slots = _mm_set1_epi32(static_cast<int>(mask)), wide = _mm_set1_epi32(static_cast<int>(w));
        for (; b + k + 3 <= cm; k += 4) {
            const auto* at4 = reinterpret_cast<const float*>(keys + b + k);
            const __m128i four = _mm_castps_si128(_mm_shuffle_ps(_mm_loadu_ps(at4), _mm_loadu_ps(at4 + 4), _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i off = _mm_and_si128(_mm_sub_epi32(four, from), slots);
            const auto empty = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, none))));
            auto mine = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(off, wide)))) & ~empty;
            // Lanes past hi count up to the first empty one.
            const std::int64_t past = std::clamp<std::int64_t>(hi + 1 - k, 0, 4);
            const unsigned ends = empty & (0xFu << past) & 0xFu;
            if (ends != 0) mine &= (1u << std::countr_zero(ends)) - 1;
            if (mine != 0) {
                alignas(16) std::uint32_t offs[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(offs), off);
                for (; mine != 0; mine &= mine - 1) {
                    const int j = std::countr_zero(mine);
                    present |= std::uint64_t{1} << offs[j];
                    at[offs[j]] = b + k + j;
                }
            }
            if (ends != 0) return present;
        }
    }
#endif
    for (; k <= hi; ++k) look(k);
    for (; keys[(b + k) & cm].key != live_empty; ++k) look(k);
    return present;
}

}  // namespace zelk
