// The last hits on the diagonals that the scan can still reach, held in a table that follows the
// hits alive instead of the left length: open addressing keyed by the slot of the direct-mapped
// tables (the masked diagonal), the bucket being the slot's low bits, so that the neighbours of a
// diagonal sit in neighbouring buckets and the neighbour probes of a hit read one or two lines.
// A sweep every rho positions keeps only the slots whose last hit lies within rho of it; a slot
// the table lacks reads as never written. Callers guarantee that a dropped slot would only have
// been read by a rho test that fails (see diagonal_tables in hits/scan.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/memory.h"

namespace zelk {

inline constexpr std::uint32_t live_empty = 0xFFFFFFFFu;   // a key no slot takes
inline constexpr std::int64_t live_cap_min = 4096;
inline constexpr std::int64_t live_window_max = 64;        // above 2 delta + 1, one bit each
// Slots below 2^29: the buckets (at most 4 per slot) stay below 2^32.
inline constexpr std::int64_t live_mask_max = (std::int64_t{1} << 29) - 1;

template <class Slot>
struct live_cell {
    Slot value;            // 2 pos + 1 when the hit lies in a tuple, 2 pos for a pending hit
    std::uint32_t ptr;     // tuple_id, read only where the value says so
};

// One table: buckets of keys and cells, and the buckets taken, in the order taken.
struct live_set {
    std::int64_t cap = 0;                        // a power of two
    std::int64_t count = 0;                      // at most cap / 2 + 1
    owned<std::uint32_t[]> keys;                 // the slot, or live_empty
    owned<live_cell<std::int32_t>[]> cells32;
    owned<live_cell<std::int64_t>[]> cells64;
    owned<std::uint32_t[]> used;
};

// Beside the table, one bit per block of 2^live_block_shift slots, set when the table may hold
// one of them: most hits have no slot near, and that test reads one word of a bitmap a
// sixteenth of a bit per slot (64 KiB for a 5 Mbp left chunk) instead of the buckets.
inline constexpr std::int64_t live_block_shift = 4;

struct live_slots {
    live_set cur;
    live_set moved;                              // a sweep's scratch: the slots it takes again
    std::int64_t next_sweep = 0;                 // right position of the next sweep
    std::int64_t every = 0;                      // rho: positions between sweeps
    std::int64_t mask = 0;                       // the slots' mask
    std::int64_t block_words = 0;
    owned<std::uint64_t[]> blocks;
};

template <class Slot>
inline live_cell<Slot>* live_cells(live_set& s) {
    if constexpr (sizeof(Slot) == 4) return s.cells32.get();
    else return s.cells64.get();
}

// An empty table of live_cap_min buckets for slots 0 .. mask, sweeping every `every` positions.
live_slots create_live_slots(bool wide, std::int64_t every, std::int64_t mask);
// Every slot empty again; the next sweep at position 0.
void clear_live_slots(live_slots& s);
// Drops the slots whose last hit lies before `cutoff`, and doubles the buckets when the rest
// fill more than a quarter of them.
template <class Slot>
void sweep_live_slots(live_slots& s, std::int64_t cutoff);
// The bytes the tables hold.
std::int64_t live_slots_bytes(const live_slots& s, bool wide);

// The bucket of `slot`, or -1.
inline std::int64_t live_find(const live_set& s, std::uint32_t slot) {
    const std::int64_t cm = s.cap - 1;
    const std::uint32_t* keys = s.keys.get();
    for (std::int64_t b = slot & cm;; b = (b + 1) & cm) {
        if (keys[b] == slot) return b;
        if (keys[b] == live_empty) return -1;
    }
}

// True when no slot of first .. first + width - 1 can be in the table (width < 64).
inline bool live_surely_alone(const live_slots& s, std::int64_t first, std::int64_t width) {
    const std::int64_t last = first + width - 1;
    if (last > s.mask) return false;   // the window wraps round the slots
    const std::int64_t b0 = first >> live_block_shift, nb = (last >> live_block_shift) - b0 + 1;
    std::uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(s.blocks.get()) + (b0 >> 3), sizeof word);
    return ((word >> (b0 & 7)) & ((std::uint64_t{1} << nb) - 1)) == 0;
}

inline void mark_block(std::uint64_t* blocks, std::uint32_t slot) {
    const std::uint64_t block = slot >> live_block_shift;
    blocks[block >> 6] |= std::uint64_t{1} << (block & 63);
}

// The bucket where `slot`, absent, goes; it is taken.
inline std::int64_t live_take(live_set& s, std::uint32_t slot) {
    const std::int64_t cm = s.cap - 1;
    std::uint32_t* keys = s.keys.get();
    std::int64_t b = slot & cm;
    while (keys[b] != live_empty) b = (b + 1) & cm;
    keys[b] = slot;
    s.used[s.count++] = static_cast<std::uint32_t>(b);
    return b;
}

// Slots first .. first + width - 1 (modulo M + 1, width < live_window_max) that the table
// holds: bit k of the result for first + k, at[k] its bucket (at has width + 1 entries). An entry lies between its home
// and the first empty bucket after it, so the homes of the window and the run of taken buckets
// after them are read; a window wrapping round M, where the homes are not consecutive once the
// buckets outnumber the slots, is looked up slot by slot.
inline std::uint64_t live_window(const live_set& s, std::uint32_t first, std::int64_t width, std::int64_t M,
                                 std::int64_t* at) {
    std::uint64_t present = 0;
    if (first + width - 1 > M && s.cap > M + 1) {
        for (std::int64_t k = 0; k < width; ++k) {
            const std::int64_t b = live_find(s, static_cast<std::uint32_t>((first + k) & M));
            if (b >= 0) {
                present |= std::uint64_t{1} << k;
                at[k] = b;
            }
        }
        return present;
    }
    const std::int64_t cm = s.cap - 1;
    const std::uint32_t* keys = s.keys.get();
    const std::uint32_t mask = static_cast<std::uint32_t>(M);
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    // Branch-free over the homes (which buckets are taken is as good as random); at[width] takes
    // the buckets of other slots.
    std::int64_t b = first & cm;
    const auto look = [&](std::int64_t k) {
        const std::uint32_t key = keys[(b + k) & cm];
        const std::uint64_t off = (key - first) & mask;
        // off < w and key != live_empty, in arithmetic: compilers turn the comparisons into
        // branches that mispredict.
        const std::uint64_t mine = ((off - w) >> 63) & (((std::uint64_t{key} + 1) >> 32) ^ 1);
        present |= mine << (off & 63);
        at[off ^ ((off ^ w) & (mine - 1))] = (b + k) & cm;
    };
    for (std::int64_t k = 0; k < width; ++k) look(k);
    for (std::int64_t k = width; keys[(b + k) & cm] != live_empty; ++k) look(k);
    return present;
}

}  // namespace zelk
