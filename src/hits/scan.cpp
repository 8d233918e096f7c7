#include "hits/scan.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "hits/extension.h"
#include "hits/tuple.h"
#include "seeds/key_index.h"
#include "seeds/keycode.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

constexpr std::int64_t handover_step = 32768;
constexpr std::int64_t diag_sort_min = 256;
constexpr std::int64_t prefetch_ahead = 8;            // hits of a run between fetch and use
constexpr std::int64_t key_ahead = 16;                // positions between keycode and lookup
constexpr std::int64_t keys_ahead = 12;               // positions between keycode entry fetch and use
constexpr std::int64_t run_ahead = 8;                 // positions between run fetch and use
constexpr std::int64_t key_ring = 32;                 // > key_ahead, a power of two
static_assert(prefetch_ahead <= listcompress_pad);
constexpr auto rlx = std::memory_order_relaxed;

std::int64_t lap(feature& f) {
    const std::int64_t now = static_cast<std::int64_t>(std::clock());
    const std::int64_t elapsed = now - f.clock_mark;
    f.clock_mark = now;
    return elapsed;
}

// x of t letters scanned: dots up to the worker's share, each one on the screen at once.
void progress_dots(feature& f, std::int64_t x, std::int64_t t) {
    const std::int64_t target = params.selected_chunk != 0 ? (params.reverse == 2 ? 40 : 80)
                                                           : dots_table[f.left_chunk];
    while (f.dots < target && f.dots * t < x * target) {
        progress_dot();
        ++f.dots;
    }
}

template <class Slot>
Slot* last_pos(diagonal_tables& d) {
    if constexpr (sizeof(Slot) == 4) return d.last_pos32.get();
    else return d.last_pos64.get();
}

// One prefetch per 64-byte line of the positions of diagonals w - reach .. w + reach.
template <class Slot>
inline void prefetch_diagonals(const Slot* pos, std::int64_t M, std::int64_t w, std::int64_t reach) {
    constexpr std::int64_t per_line = 64 / sizeof(Slot);
    for (std::int64_t k = -reach; k < reach; k += per_line) __builtin_prefetch(&pos[(w + k) & M], 1);
    __builtin_prefetch(&pos[(w + reach) & M], 1);
}

void clear_recent(recent_writes& r, int k) {
    std::uint64_t* bits = r.bits[k].get();
    if (r.nb_written[k] > r.list_cap) {
        std::fill_n(bits, r.words, 0);
    } else {
        const std::int64_t* slots = r.written[k].get();
        for (std::int64_t j = 0; j < r.nb_written[k]; ++j) bits[slots[j] >> 6] = 0;
    }
    r.nb_written[k] = 0;
}

// Called at every hit before its slots are read or written, so each write lands in the epoch
// of its own right position (or a later one).
inline void advance_recent(recent_writes& r, std::int64_t right_pos) {
    if (right_pos < r.epoch_end) return;
    if (right_pos < r.epoch_end + r.epoch_len) {
        r.cur ^= 1;
        clear_recent(r, r.cur);
        r.epoch_end += r.epoch_len;
    } else {
        // Nothing was written during the last epoch_len positions: both tables can go.
        clear_recent(r, 0);
        clear_recent(r, 1);
        r.epoch_end = right_pos + r.epoch_len;
    }
}

inline void mark_recent(recent_writes& r, std::int64_t slot) {
    std::uint64_t& word = r.bits[r.cur][slot >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
    if ((word & bit) != 0) return;
    word |= bit;
    std::int64_t& n = r.nb_written[r.cur];
    if (n < r.list_cap) r.written[r.cur][n] = slot;
    if (n <= r.list_cap) ++n;
}

// True when no candidate slot w - delta .. w + delta was written in the two epochs kept.
inline bool surely_alone(const recent_writes& r, std::int64_t w, std::int64_t M) {
    const std::int64_t first = (w - delta) & M;
    if (first + 2 * delta > M) return false;   // the window wraps round the table
    const std::int64_t byte = first >> 3;
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, reinterpret_cast<const unsigned char*>(r.bits[0].get()) + byte, sizeof a);
    std::memcpy(&b, reinterpret_cast<const unsigned char*>(r.bits[1].get()) + byte, sizeof b);
    const std::uint64_t window = (std::uint64_t{1} << (2 * delta + 1)) - 1;
    return (((a | b) >> (first & 7)) & window) == 0;
}

void* extension_thread(void* arg) {
    feature& f = *static_cast<feature*>(arg);
    const extension_job& job = f.subthread_job;
    flush_tuple_lists(job.left, job.left_len, job.right, job.right_len, flush_mode::partial, f,
                      job.right_pos, job.tail);
    f.subthread_stock = take_tuple_stock();
    return nullptr;
}

// The sub-thread gets the position and the tail of this moment, never the live fields.
void start_extension(const scan_context& c, feature& f, std::int64_t right_pos) {
    f.subthread_job = {c.left, c.left_len, c.right, c.right_len, right_pos, f.tl_tail};
    if (pthread_create(&f.subthread, nullptr, extension_thread, &f) != 0)
        thread_failed();
    f.subthread_running = true;
}

// A new chain of one tuple at the end of the feature's list of tuple lists.
void append_chain(feature& f, tuple* t) {
    ++f.nb_chains;
    tuple_list* l = CreateTupleList();
    l->head = t;
    f.tl_tail->next.store(l, std::memory_order_release);
    f.tl_tail = l;
}

// Every right position of the chunk, with a hand-over after each multiple of 32768, then
// the final extension of the chains left. x0 and total place the chunk for the dots.
void scan_right_chunk(scan_context& c, feature& f, const std::uint8_t* right, std::int64_t right_len,
                      std::int64_t x0, std::int64_t total) {
    if (!c.tables.wide && right_len > narrow_right_max)
        c.tables = create_diagonal_tables(c.left_len, c.variant == scan_variant::assemble, right_len);
    c.right = right;
    c.right_len = right_len;
    c.single_hit_threshold = f.ungapped_threshold.load(std::memory_order_acquire);
    std::int64_t from = 0;
    for (std::int64_t h = 0; h < right_len; h += handover_step) {
        scan_positions(c, f, from, h + 1);
        from = h + 1;
        hand_over(c, f, h, x0, total);
    }
    scan_positions(c, f, from, right_len);
    f.right_pos = right_len;
    progress_dots(f, x0 + right_len, total);
    f.cpu_chain += lap(f);
    join_extension(c, f);
    flush_tuple_lists(c.left, c.left_len, right, right_len, flush_mode::final_all, f, 0, nullptr);
    f.cpu_align += lap(f);
}

// The tables and the key index go with the context; their release is set-up time.
void finish_scan(scan_context& c, feature& f) {
    c = scan_context{};
    f.cpu_preproc += lap(f);
}

}  // namespace

void join_extension(scan_context& c, feature& f) {
    if (f.subthread_running) {
        pthread_join(f.subthread, nullptr);
        f.subthread_running = false;
        give_tuple_stock(f.subthread_stock);
        f.subthread_stock = tuple_stock{};
    }
    c.single_hit_threshold = f.ungapped_threshold.load(std::memory_order_acquire);
}

void hand_over(scan_context& c, feature& f, std::int64_t h, std::int64_t x0, std::int64_t total) {
    f.right_pos = h;
    progress_dots(f, x0 + h, total);
    f.cpu_chain += lap(f);
    join_extension(c, f);
    if (h != 0) start_extension(c, f, h);
    f.cpu_align += lap(f);
}

void initialise_deltashift() {
    if (gv_delta_shift != nullptr && gv_delta_shift_delta == delta) return;
    std::free(gv_delta_shift);
    const std::int64_t entries = 2 * delta + 2;
    gv_delta_shift = static_cast<std::int64_t*>(checked_malloc(
        static_cast<std::size_t>(entries) * sizeof(std::int64_t), "gv_delta_shift",
        "\"initialise_deltashift\"()"));
    for (std::int64_t j = 0; j < entries; ++j) {
        const std::int64_t k = j + 1;
        gv_delta_shift[j] = (k % 2 == 1 ? k : -k) / 2;
    }
    gv_delta_shift_delta = delta;
}

std::int64_t diagonal_mask(std::int64_t left_len) {
    const std::int64_t reach = left_len + rho + delta + 32772;
    std::int64_t m = 0;
    while (m <= reach) m = 2 * m + 1;
    return m;
}

diagonal_tables create_diagonal_tables(std::int64_t left_len, bool assemble, std::int64_t right_len_max) {
    diagonal_tables d;
    d.mask = diagonal_mask(left_len);
    d.wide = right_len_max > narrow_right_max;
    const std::size_t slots = static_cast<std::size_t>(d.mask) + 1;
    if (d.wide) {
        d.last_pos64.reset(static_cast<std::int64_t*>(checked_malloc_large(
            slots * sizeof(std::int64_t), "last_tuple_pos_with_diag", "errmessage()")));
        std::fill_n(d.last_pos64.get(), slots, -1);
    } else {
        d.last_pos32.reset(static_cast<std::int32_t*>(checked_malloc_large(
            slots * sizeof(std::int32_t), "last_tuple_pos_with_diag", "errmessage()")));
        std::fill_n(d.last_pos32.get(), slots, -1);
    }
    d.last_ptr.reset(static_cast<std::uint32_t*>(checked_malloc_large(
        slots * sizeof(std::uint32_t), "last_tuple_ptr_with_diag", "errmessage()")));
    if (assemble)
        d.last_chunk_diag_used.reset(static_cast<std::int64_t*>(checked_malloc(
            diag_used_max * sizeof(std::int64_t), "last_chunk_diag_used", "\"Assemble\"()")));
    recent_writes& r = d.recent;
    r.enabled = params.hit_criterion == 2 && delta >= 0 && delta <= 28;
    if (r.enabled) {
        std::int64_t span_max = 0;
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) span_max = std::max(span_max, gv_motif_span[s]);
        // A stored hit ends at most span_max past the position that wrote it, and a probe
        // accepts it only within rho of the new hit's end.
        r.epoch_len = rho + span_max + 1;
        r.words = (d.mask + 1) / 64 + 2;
        r.list_cap = recent_list_max;
        for (int k = 0; k < 2; ++k) {
            r.bits[k].reset(static_cast<std::uint64_t*>(checked_malloc_large(
                static_cast<std::size_t>(r.words) * sizeof(std::uint64_t), "recent_write_bits", "errmessage()")));
            std::fill_n(r.bits[k].get(), r.words, 0);
            r.written[k].reset(static_cast<std::int64_t*>(checked_malloc(
                recent_list_max * sizeof(std::int64_t), "recent_write_list", "errmessage()")));
        }
    }
    return d;
}

void reset_diagonal_tables(diagonal_tables& d) {
    const auto reset = [&](auto* pos) {
        if (d.nb_diag_used >= diag_used_max) {
            std::fill_n(pos, d.mask + 1, -1);
        } else {
            std::int64_t* used = d.last_chunk_diag_used.get();
            if (d.nb_diag_used >= diag_sort_min) std::sort(used, used + d.nb_diag_used);
            for (std::int64_t r = 0; r < d.nb_diag_used; ++r) pos[used[r] & d.mask] = -1;
        }
    };
    if (d.wide) reset(d.last_pos64.get());
    else reset(d.last_pos32.get());
    d.nb_diag_used = 0;
    if (d.recent.enabled) {
        // Positions start again from 0 in the next chunk.
        clear_recent(d.recent, 0);
        clear_recent(d.recent, 1);
        d.recent.epoch_end = 0;
    }
}

scan_context prepare_scan(scan_variant variant, const std::uint8_t* left, std::int64_t left_len,
                          feature& f, std::int64_t right_len_max) {
    f.clock_mark = static_cast<std::int64_t>(std::clock());
    if (f.tl_head == nullptr) {
        // The permanent first node: lists are always appended after it, never at the head.
        void* block = checked_malloc(sizeof(tuple_list), "tl", "CreateTupleList()");
        f.tl_head = f.tl_tail = new (block) tuple_list{};
    }
    f.left_offset = variant == scan_variant::single_forward ? 0 : left_len;
    scan_context c;
    c.variant = variant;
    c.left = left;
    c.left_len = left_len;
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) c.listcompress[s] = CreateKeyList(left, left_len, s, f.keys);
    c.tables = create_diagonal_tables(left_len, variant == scan_variant::assemble, right_len_max);
    f.cpu_preproc += lap(f);
    return c;
}

std::int64_t single_hit_extension(const scan_context& c, std::int64_t i, std::int64_t e,
                                  std::int64_t& start, std::int64_t& end) {
    const std::int64_t X = params.xdrop;
    std::int64_t best = 0, sum = 0;
    end = e;
    for (std::int64_t li = i, ri = e; li < c.left_len && ri < c.right_len; ++li, ++ri) {
        sum += gp_matrix[c.left[li]][c.right[ri]];
        if (sum > best) {
            best = sum;
            end = ri + 1;
        } else if (sum < -(X + best)) {
            break;
        }
    }
    // Backwards the seed word itself is scored again: the segment is the best one around it.
    std::int64_t best_back = 0;
    sum = 0;
    start = e;
    for (std::int64_t li = i - 1, ri = e - 1; li >= 0 && ri >= 0; --li, --ri) {
        sum += gp_matrix[c.left[li]][c.right[ri]];
        if (sum > best_back) {
            best_back = sum;
            start = ri;
        } else if (sum < -(X + best_back)) {
            break;
        }
    }
    return best + best_back;
}

namespace {

template <class Slot>
void hit_step_on(scan_context& c, feature& f, std::int64_t right_pos, std::int64_t i, std::int64_t e,
                 std::int64_t n) {
    diagonal_tables& d = c.tables;
    const std::int64_t M = d.mask;
    Slot* slots = last_pos<Slot>(d);
    std::uint32_t* ptrs = d.last_ptr.get();
    const bool assemble = c.variant == scan_variant::assemble;
    const auto record = [&](std::int64_t slot) {
        if (assemble && d.nb_diag_used < diag_used_max) d.last_chunk_diag_used[d.nb_diag_used++] = slot;
    };
    recent_writes& recent = d.recent;
    const auto put = [&](std::int64_t slot, std::int64_t pos, tuple* t) {
        slots[slot] = static_cast<Slot>(2 * pos + (t != nullptr ? 1 : 0));
        if (t != nullptr) ptrs[slot] = tuple_id(t);
        record(slot);
        if (recent.enabled) mark_recent(recent, slot);
    };
    const std::int64_t w = e - i + f.left_offset;
    const std::int64_t lo = c.variant == scan_variant::single_forward ? 0 : e;
    const std::int64_t hi = c.variant == scan_variant::single_forward ? right_pos : right_pos + c.left_len;

    if (recent.enabled && params.hit_criterion == 2) {
        advance_recent(recent, right_pos);
        if (surely_alone(recent, w, M)) {
            put(w & M, e, nullptr);
            return;
        }
    }

    // A last hit on F within rho of the new hit on both sequences joins its chain.
    const std::int64_t near_right = e - rho, near_left = (e - w) - rho;
    const std::int64_t probes = 2 * delta;
    std::int64_t F = w, v = slots[w & M], p = v >> 1;
    bool found = p >= 0 && p >= near_right && p - F >= near_left;
    for (std::int64_t j = 1; !found && j <= probes; ++j) {
        F = std::clamp(w + gv_delta_shift[j], lo, hi);
        v = slots[F & M];
        p = v >> 1;
        found = p >= 0 && p >= near_right && p - F >= near_left;
    }

    const std::int64_t on_w = w & M;
    if (found) {
        const std::int64_t on_F = F & M;
        tuple* t = nullptr;
        if ((v & 1) == 0) {
            // The pending hit becomes the first tuple of a new chain.
            t = CreateTuple(p, F, gv_motif_span_min);
            append_chain(f, t);
            put(on_F, p, t);
        } else {
            t = tuple_at(ptrs[on_F]);
        }
        for (;;) {
            if (t->diag == w) {
                const std::int64_t pos = t->pos.load(rlx);
                const std::int64_t gap = e - pos;
                if (gap <= n + 1) {
                    // A gap of one letter is absorbed; a hit inside the tuple adds nothing.
                    if (gap >= 0) {
                        t->size.store(t->size.load(rlx) + gap, rlx);
                        t->pos.store(e, rlx);
                        // w's recent last hit now lives in t: a tuple pointer left on w
                        // could name a chain the sub-thread has already freed.
                        const std::int64_t vw = slots[on_w];
                        put(on_w, e, vw >= 0 && (vw & 1) != 0 ? t : nullptr);
                    }
                    return;
                }
            }
            tuple* next = t->next.load(rlx);
            if (next == nullptr) break;
            t = next;
        }
        tuple* grown = CreateTuple(e, w, n);
        t->next.store(grown, std::memory_order_release);
        put(on_w, e, grown);
        return;
    }

    if (params.hit_criterion == 1) {
        const std::int64_t window = assemble ? e - rho : right_pos - rho;
        const std::int64_t last = slots[on_w] >> 1;
        if (!(last >= 0 && last >= window)) {
            ++f.nb_single_hit_tests;
            std::int64_t start = 0, end = 0;
            const std::int64_t score = single_hit_extension(c, i, e, start, end);
            if (score > c.single_hit_threshold) {
                ++f.nb_single_hit_ext;
                tuple* t = CreateTuple(end, w, end - start);
                append_chain(f, t);
                put(on_w, end, t);
                return;
            }
        }
    }
    put(on_w, e, nullptr);
}

template <class Slot, class Ix>
void scan_positions_on(scan_context& c, feature& f, std::int64_t from, std::int64_t to) {
    const std::int64_t tandem = params.tandem;
    const std::int64_t reach = delta;
    const std::int64_t nbmotif = gv_nbmotif;
    const Slot* const pos = last_pos<Slot>(c.tables);
    const std::int64_t M = c.tables.mask;
    // Each lookup is a chain of dependent misses (the key directory, the keycode entry of a
    // heavy seed, the run, the slots of its hits): the key of a position is computed
    // key_ahead positions early, its keycode entry fetched keys_ahead early, its run found and
    // fetched run_ahead early and the slots of its first hits one position early.
    std::int64_t keys[max_seeds][key_ring] = {};
    key_run<Ix> runs[max_seeds][key_ring] = {};
    const auto compute_key = [&](std::int64_t s, std::int64_t at_pos) {
        std::int64_t k = -1;
        if (at_pos < c.right_len && at_pos <= c.right_len - gv_motif_span[s]) {
            k = keycode(s, c.right, at_pos);
            if (k >= 0) key_prefetch_dir<Ix>(c.listcompress[s], k);
        }
        keys[s][at_pos & (key_ring - 1)] = k;
    };
    const auto find_run = [&](std::int64_t s, std::int64_t at_pos) {
        const std::int64_t k = keys[s][at_pos & (key_ring - 1)];
        key_run<Ix>& run = runs[s][at_pos & (key_ring - 1)];
        run = k >= 0 ? key_lookup<Ix>(c.listcompress[s], k) : key_run<Ix>{};
        if (run.bound > 0) __builtin_prefetch(run.at);
    };
    for (std::int64_t s = 0; s < nbmotif; ++s) {
        for (std::int64_t q = from; q < from + key_ahead; ++q) compute_key(s, q);
        for (std::int64_t q = from; q < from + run_ahead; ++q) find_run(s, q);
    }

    for (std::int64_t right_pos = from; right_pos < to; ++right_pos) {
        for (std::int64_t s = 0; s < nbmotif; ++s) {
            compute_key(s, right_pos + key_ahead);
            const std::int64_t k_keys = keys[s][(right_pos + keys_ahead) & (key_ring - 1)];
            if (k_keys >= 0) key_prefetch_keys<Ix>(c.listcompress[s], k_keys);
            find_run(s, right_pos + run_ahead);
            const std::int64_t n = gv_motif_span[s];
            const key_run<Ix>& next = runs[s][(right_pos + 1) & (key_ring - 1)];
            if (next.bound > 0) {
                const std::int64_t end_ahead = right_pos + 1 + n + f.left_offset;
                for (std::int64_t r = 0; r < prefetch_ahead && r < next.bound; ++r)
                    prefetch_diagonals(pos, M, end_ahead - next.at[r], reach);
            }

            const std::int64_t k = keys[s][right_pos & (key_ring - 1)];
            if (k < 0) continue;
            const std::int64_t e = right_pos + n;
            const key_run<Ix> run = runs[s][right_pos & (key_ring - 1)];
            // Left word ends come in increasing order, so the first one past the filter ends
            // the run: the forward self scan keeps left before right, farther than -T apart,
            // and the reverse one keeps each pair of the two strands once.
            const std::int64_t limit = c.variant == scan_variant::single_forward ? e - tandem
                                       : c.variant == scan_variant::single_reverse ? c.left_len - e
                                                                                    : std::numeric_limits<std::int64_t>::max();
            // The slots that the hit prefetch_ahead steps later will probe are fetched now,
            // so the misses of a run overlap instead of queueing behind each other (the key
            // index pads its runs, so the read ahead stays inside it).
            const Ix* at = run.at;
            const std::int64_t end_here = e + f.left_offset;
            for (std::int64_t r = 0; r < run.bound; ++r) {
                const std::int64_t i = at[r];
                if (i < 0 || i >= limit) break;
                if (r + prefetch_ahead < run.bound) {
                    const std::int64_t i_ahead = at[r + prefetch_ahead];
                    if (i_ahead >= 0) prefetch_diagonals(pos, M, end_here - i_ahead, reach);
                }
                hit_step_on<Slot>(c, f, right_pos, i, e, n);
                ++f.nb_single_hit;
            }
        }
    }
}

}  // namespace

void hit_step(scan_context& c, feature& f, std::int64_t right_pos, std::int64_t i, std::int64_t e,
              std::int64_t n) {
    if (c.tables.wide) hit_step_on<std::int64_t>(c, f, right_pos, i, e, n);
    else hit_step_on<std::int32_t>(c, f, right_pos, i, e, n);
}

void scan_positions(scan_context& c, feature& f, std::int64_t from, std::int64_t to) {
    // Every seed's runs have the width of the left chunk's.
    const bool wide_runs = gv_nbmotif > 0 && c.listcompress[0].is_wide();
    if (c.tables.wide) {
        if (wide_runs) scan_positions_on<std::int64_t, std::int64_t>(c, f, from, to);
        else scan_positions_on<std::int64_t, std::int32_t>(c, f, from, to);
    } else {
        if (wide_runs) scan_positions_on<std::int32_t, std::int64_t>(c, f, from, to);
        else scan_positions_on<std::int32_t, std::int32_t>(c, f, from, to);
    }
}

void scan_single_forward(const std::uint8_t* seq, std::int64_t len, feature& f) {
    scan_context c = prepare_scan(scan_variant::single_forward, seq, len, f, len);
    f.right_chunk = 0;
    scan_right_chunk(c, f, seq, len, 0, len);
    finish_scan(c, f);
}

void scan_single_reverse(const std::uint8_t* rev, const std::uint8_t* forward, std::int64_t len,
                         feature& f) {
    scan_context c = prepare_scan(scan_variant::single_reverse, rev, len, f, len);
    f.right_chunk = 0;
    scan_right_chunk(c, f, forward, len, 0, len);
    finish_scan(c, f);
}

void Assemble(const std::uint8_t* left, std::int64_t left_len, const std::uint8_t* data,
              std::int64_t size, std::int64_t nbchunks, const std::int64_t* chunksize,
              const std::int64_t* chunkstart, feature& f) {
    const std::int64_t right_len_max =
        nbchunks > 0 ? *std::max_element(chunksize, chunksize + nbchunks) : 0;
    scan_context c = prepare_scan(scan_variant::assemble, left, left_len, f, right_len_max);
    for (std::int64_t r = 0; r < nbchunks; ++r) {
        f.right_chunk = r;
        if (r > 0) reset_diagonal_tables(c.tables);
        scan_right_chunk(c, f, data + chunkstart[r], chunksize[r], chunkstart[r], size);
    }
    finish_scan(c, f);
}

}  // namespace zelk
