#include "hits/scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/memory.h"
#include "base/params.h"
#include "hits/extension.h"
#include "hits/extension_queue.h"
#include "hits/task_pool.h"
#include "hits/tuple.h"
#include "seeds/key_index.h"
#include "seeds/keycode.h"
#include "sequence/inputs.h"
#include "sequence/matrix.h"
#include "stats/sensitivity.h"

namespace zelk {

namespace {

constexpr std::int64_t handover_step = 32768;
constexpr std::int64_t extension_lag = 4;    // -c 2: hand-overs whose extension may be pending
constexpr std::int64_t queued_chains_max = std::int64_t{1} << 17;   // beyond those, on many threads
constexpr std::int64_t diag_sort_min = 256;
constexpr std::int64_t run_lines = 4;                 // lines of a run fetched ahead
constexpr std::int64_t key_ahead = 16;                // positions between keycode and lookup
constexpr std::int64_t keys_ahead = 12;               // positions between keycode entry fetch and use
constexpr std::int64_t run_ahead = 8;                 // positions between run fetch and use
constexpr std::int64_t key_ring = 32;                 // > key_ahead, a power of two
constexpr auto rlx = std::memory_order_relaxed;

// CPU time of this thread's own work on the record since the last lap.
std::int64_t lap(feature& f) {
    const std::int64_t now = own_cpu_time();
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

// Storage whose every entry its user writes before reading it: a scan call on a short chunk
// would spend more clearing its rings than scanning.
template <class T>
struct uninitialised {
    union {
        T v;
    };
    uninitialised() {}
};

template <class Slot>
Slot* last_pos(diagonal_tables& d) {
    if constexpr (sizeof(Slot) == 4) return d.last_pos32.get();
    else return d.last_pos64.get();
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

// A new chain of one tuple at the end of the lane's list of tuple lists.
void append_chain(scan_lane& L, tuple* t) {
    ++L.nb_chains;
    tuple_list* l = CreateTupleList();
    l->head = t;
    L.tl_tail->next.store(l, std::memory_order_release);
    L.tl_tail = l;
}

bool scan_in_pieces(scan_context& c, feature& f, std::int64_t x0, std::int64_t total);

// No chain in the feature's list and no extension piece pending: a final walk finds nothing.
bool extension_idle(const extension_queue& q, const feature& f) {
    const tuple_list* head = f.tl_head;
    const bool empty = head == nullptr || (head->head == nullptr && head->next.load(rlx) == nullptr);
    return empty && q.group.pending.load(std::memory_order_acquire) == 0;
}

// The end of a right chunk's scan: the final extension of the chains left. A chunk that left
// no chain and nothing queued has no extension time: its scan time runs on into the next
// lap, so that a chunk holding nothing pays no clock read.
void finish_right_chunk(scan_context& c, feature& f, std::int64_t x0, std::int64_t total) {
    f.right_pos = c.right_len;
    progress_dots(f, x0 + c.right_len, total);
    const bool idle = extension_idle(*c.ext, f);
    if (!idle) f.cpu_chain += lap(f);
    give_extension_walk(*c.ext, c.right, c.right_len, c.right_len, true);
    join_extension(c, f);
    if (!idle) f.cpu_align += lap(f);
}

// Every right position of the chunk, with a hand-over after each multiple of 32768, then
// the final extension of the chains left. x0 and total place the chunk for the dots.
void scan_right_chunk(scan_context& c, feature& f, const std::uint8_t* right, std::int64_t right_len,
                      std::int64_t x0, std::int64_t total) {
    if (!c.tables.wide && right_len > narrow_right_max)
        c.tables = create_diagonal_tables(c.left_len, c.variant == scan_variant::assemble, right_len);
    c.right = right;
    c.right_len = right_len;
    begin_extension_chunk(*c.ext, f, c.left, c.left_len);
    c.single_hit_threshold = f.ungapped_threshold.load(std::memory_order_acquire);
    if (!scan_in_pieces(c, f, x0, total)) {
        // The hand-over at 0 walks nothing, so the scan does not stop there: a scan call's
        // set-up is most of a short chunk's.
        hand_over(c, f, 0, x0, total);
        std::int64_t from = 0;
        for (std::int64_t h = handover_step; h < right_len; h += handover_step) {
            scan_positions(c, f, from, h + 1);
            from = h + 1;
            hand_over(c, f, h, x0, total);
        }
        scan_positions(c, f, from, right_len);
    }
    finish_right_chunk(c, f, x0, total);
}

// The tables and the key index go with the context; their release is set-up time.
void finish_scan(scan_context& c, feature& f) {
    f.cpu_chain += lap(f);
    wait_extension_all(*c.ext);
    // What the last pieces freed goes back to this thread, or it would be lost with the queue.
    reclaim_extension(*c.ext);
    f.cpu_align += c.ext->cpu.exchange(0, std::memory_order_relaxed);
    c = scan_context{};
    f.cpu_preproc += lap(f);
}

}  // namespace

void join_extension(scan_context& c, feature& f) {
    wait_extension_all(*c.ext);
    reclaim_extension(*c.ext);
    c.single_hit_threshold = f.ungapped_threshold.load(std::memory_order_acquire);
}

void hand_over(scan_context& c, feature& f, std::int64_t h, std::int64_t x0, std::int64_t total,
               tuple_list* tail) {
    f.right_pos = h;
    progress_dots(f, x0 + h, total);
    // The hand-over at 0 walks nothing: the scan's time runs on.
    if (h == 0) return;
    f.cpu_chain += lap(f);
    // A single thread extends the chains of hand-over h while the scan goes on, and joins
    // that extension at the next hand-over: the scan after h + 32768 sees the thresholds
    // as the walk of h left them, and so much work stays queued at most.
    const std::int64_t k = give_extension_walk(*c.ext, c.right, c.right_len, h, false, tail);
    if (params.hit_criterion == 1) {
        if (k > 0) c.single_hit_threshold = wait_extension_walk(*c.ext, k - 1);
    } else {
        // Nothing in the scan reads the thresholds: the wait only bounds the chains queued,
        // to the last extension_lag walks'. On many threads, more walks while they hold few
        // chains (a short left sequence): the pieces stitched wait for this thread.
        const std::int64_t j = task_pool_threads() == 1
                                   ? k - extension_lag
                                   : extension_walk_to_wait(*c.ext, k, extension_lag, queued_chains_max);
        if (j >= 0) wait_extension_walk(*c.ext, j);
    }
    reclaim_extension(*c.ext);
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

diagonal_tables create_diagonal_tables(std::int64_t left_len, bool assemble, std::int64_t right_len_max,
                                       bool direct) {
    diagonal_tables d;
    d.mask = diagonal_mask(left_len);
    d.wide = right_len_max > narrow_right_max;
    std::int64_t span_max = 0;
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) span_max = std::max(span_max, gv_motif_span[s]);
    d.live_on = !direct && params.hit_criterion == 2 && delta >= 0 && 2 * delta + 1 < live_window_max &&
                delta <= 28 && rho >= span_max + 1 && d.mask <= live_mask_max;
    if (d.live_on) {
        // A stored hit ends at most span_max past the position that wrote it, and a probe
        // accepts it only within rho of the new hit's end.
        d.live = create_live_slots(d.wide, rho + span_max + 1, d.mask);
        return d;
    }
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

std::int64_t diagonal_table_bytes(const diagonal_tables& d) {
    if (d.live_on) return live_slots_bytes(d.live);
    const std::int64_t slots = d.mask + 1;
    std::int64_t bytes = slots * ((d.wide ? 8 : 4) + 4);
    if (d.last_chunk_diag_used) bytes += diag_used_max * 8;
    if (d.recent.enabled) bytes += 2 * (d.recent.words * 8 + recent_list_max * 8);
    return bytes;
}

void reset_diagonal_tables(diagonal_tables& d) {
    if (d.live_on) {
        // Positions start again from 0 in the next chunk.
        clear_live_slots(d.live);
        return;
    }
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

namespace {

// Left words per range of a seed's index build: below this the pool's hand-offs cost more than
// the range saves.
constexpr std::int64_t key_range_words_min = std::int64_t{1} << 16;

// One range job of an index build, run on any thread.
struct key_range_task {
    task t;                            // first member: the task is the job
    const std::function<void(std::int64_t)>* job = nullptr;
    std::int64_t i = 0;
    std::int64_t cpu = 0;
};

void run_key_range_task(task& t) {
    key_range_task& k = reinterpret_cast<key_range_task&>(t);
    const std::int64_t t0 = own_cpu_time();
    (*k.job)(k.i);
    k.cpu = own_cpu_time() - t0;
}

// One seed's index, built on any thread, its range jobs spread on the pool.
struct key_list_task {
    task t;                            // first member: the task is the build
    scan_context* c = nullptr;
    const std::uint8_t* left = nullptr;
    std::int64_t left_len = 0;
    std::int64_t seed = 0;
    key_tables keys;
    std::int64_t cpu = 0;              // of the build's own thread
    std::int64_t jobs_cpu = 0;         // of its range jobs given to the pool
};

void build_key_list(key_list_task& k) {
    const std::int64_t threads = task_pool_threads();
    const std::int64_t ranges =
        std::min(threads, std::max<std::int64_t>(1, k.left_len / key_range_words_min));
    std::vector<key_range_task> jobs;
    const run_jobs run = [&](std::int64_t n, const std::function<void(std::int64_t)>& job) {
        jobs.assign(static_cast<std::size_t>(n), key_range_task{});
        task_group group;
        for (std::int64_t i = n - 1; i >= 1; --i) {
            key_range_task& r = jobs[static_cast<std::size_t>(i)];
            r.job = &job;
            r.i = i;
            r.t.run = run_key_range_task;
            submit_task(group, r.t, true);
        }
        job(0);
        wait_tasks(group);
        for (std::int64_t i = 1; i < n; ++i) k.jobs_cpu += jobs[static_cast<std::size_t>(i)].cpu;
    };
    k.c->listcompress[k.seed] =
        CreateKeyList(k.left, k.left_len, k.seed, k.keys, nullptr, false, ranges, ranges > 1 ? &run : nullptr);
}

void run_key_list_task(task& t) {
    key_list_task& k = reinterpret_cast<key_list_task&>(t);
    const std::int64_t t0 = own_cpu_time();
    build_key_list(k);
    k.cpu = own_cpu_time() - t0;
}

// Every seed's index, the seeds side by side; their counts join the record's in seed order,
// the other seeds' CPU time its set-up time. The builds and their ranges go before queued
// pieces: the strand's scan waits for them.
void build_key_lists(scan_context& c, const std::uint8_t* left, std::int64_t left_len, feature& f) {
    key_list_task builds[max_seeds];
    task_group group;
    // A short record's indexes take less than handing one to another thread: all built here,
    // their time the set-up's own.
    const bool here = left_len < key_range_words_min;
    for (std::int64_t s = gv_nbmotif - 1; s >= 0; --s) {
        key_list_task& k = builds[s];
        k.c = &c;
        k.left = left;
        k.left_len = left_len;
        k.seed = s;
        k.t.run = run_key_list_task;
        if (s > 0 && !here) submit_task(group, k.t, true);
    }
    const std::int64_t built_here = here ? gv_nbmotif : std::min<std::int64_t>(gv_nbmotif, 1);
    for (std::int64_t s = 0; s < built_here; ++s) build_key_list(builds[s]);
    wait_tasks(group);
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
        f.keys.nb_keys_removed += builds[s].keys.nb_keys_removed;
        if (s > 0) f.cpu_preproc += builds[s].cpu;
        f.cpu_preproc += builds[s].jobs_cpu;
    }
}

}  // namespace

scan_context prepare_scan(scan_variant variant, const std::uint8_t* left, std::int64_t left_len,
                          feature& f, std::int64_t right_len_max) {
    f.clock_mark = own_cpu_time();
    if (f.tl_head == nullptr) {
        // The permanent first node: lists are always appended after it, never at the head.
        void* block = checked_malloc(sizeof(tuple_list), "tl", "CreateTupleList()");
        f.tl_head = f.tl_tail = new (block) tuple_list{};
    }
    f.left_offset = variant == scan_variant::single_forward ? 0 : left_len;
    scan_context c;
    c.ext = std::make_unique<extension_queue>();
    c.variant = variant;
    c.left = left;
    c.left_len = left_len;
    build_key_lists(c, left, left_len, f);
    c.tables = create_diagonal_tables(left_len, variant == scan_variant::assemble, right_len_max);
    begin_extension_chunk(*c.ext, f, left, left_len);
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

// The direct-mapped tables as the hit step reads and writes them.
template <class Slot>
struct direct_slots {
    diagonal_tables& d;
    Slot* pos;
    std::uint32_t* ptrs;
    std::int64_t M;
    bool assemble;

    static constexpr bool steps_runs = false;

    direct_slots(diagonal_tables& t, bool in_assemble)
        : d(t), pos(last_pos<Slot>(t)), ptrs(t.last_ptr.get()), M(t.mask), assemble(in_assemble) {}
    // True when the hit on w surely has no last hit near: it goes pending without probing.
    bool alone(std::int64_t right_pos, std::int64_t w) {
        if (!d.recent.enabled || params.hit_criterion != 2) return false;
        advance_recent(d.recent, right_pos);
        return surely_alone(d.recent, w, M);
    }
    std::int64_t value(std::int64_t F) const { return pos[F & M]; }
    tuple* named(std::int64_t F) const { return tuple_at(ptrs[F & M]); }
    void put(std::int64_t F, std::int64_t p, tuple* t) {
        const std::int64_t slot = F & M;
        pos[slot] = static_cast<Slot>(2 * p + (t != nullptr ? 1 : 0));
        if (t != nullptr) ptrs[slot] = tuple_id(t);
        if (assemble && d.nb_diag_used < diag_used_max) d.last_chunk_diag_used[d.nb_diag_used++] = slot;
        if (d.recent.enabled) mark_recent(d.recent, slot);
    }
};

// The live slots as the hit step sees them: alone() moves the epochs on when due and reads
// the window of the hit's 2 delta + 1 candidate slots once in both tables; every later read or
// write of the step lies in that window, and a write goes to the current epoch's table.
template <class Slot>
struct live_slots_of_hit {
    live_slots& s;
    std::int64_t M;
    std::int64_t w_lo = 0;                // the window's first diagonal, w - delta
    std::uint64_t window_bits = 0;        // its blocks' bits; 0 when it wraps round the slots
    std::uint64_t now = 0, before = 0;    // in the current table, in the previous one
    std::int64_t at_now[live_window_max + 1];
    std::int64_t at_before[live_window_max + 1];

    static constexpr bool steps_runs = true;
    static constexpr std::int64_t step_ahead = 6;
    static constexpr std::int64_t live_block = std::int64_t{1} << live_block_shift;
    static_assert(live_block_shift >= 1 && live_block_shift <= 3);
    // By the window's first slot within its block: the bits of the blocks the window covers.
    std::uint64_t window_mask[live_block];

    live_slots_of_hit(diagonal_tables& t, bool) : s(t.live), M(t.mask) {
        for (std::int64_t k = 0; k < live_block; ++k) {
            const std::int64_t nb = (k + 2 * delta) / live_block + 1;
            window_mask[k] = nb >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * nb)) - 1;
        }
    }
    // Steps the hits of a run of right_pos (left positions at[0 .. bound), stopping at the first
    // not below limit) and returns how many it stepped. The hits alone go pending here, with the
    // current table's fields held in registers: through the tables' own pointers every store
    // would reload them. Any other hit, or one that would grow the table, goes through step(i).
    template <class Ix, class Step>
    [[gnu::always_inline]] std::int64_t step_run(const Ix* at, std::int64_t bound, std::int64_t limit,
                                                 std::int64_t right_pos, std::int64_t w0, std::int64_t e,
                                                 Step step) {
        const std::int64_t d = delta, mask = M;
        const std::int64_t w0d = w0 - d, first_max = M - 2 * d;
        const auto value = static_cast<Slot>(2 * e);
        // i < 0 (the pad) and i >= limit in one test; a limit of 0 or less passes no i either way.
        const auto ulimit = static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0));
        std::uint64_t* const blocks = s.blocks.get();
        const auto* const block_bytes = reinterpret_cast<const unsigned char*>(blocks);
        std::int64_t r = 0;
        for (;;) {
            live_advance(s, right_pos);
            live_set& t = s.sets[s.cur];
            live_bucket<Slot>* const buckets = live_buckets<Slot>(t);
            std::uint32_t* const used = t.used.get();
            const std::int64_t cm = t.cap - 1;
            const std::uint64_t my_bit = std::uint64_t{1} << t.side;
            std::int64_t count = t.count;
            // The hits the table takes before it must grow: one test a run, not one a hit.
            const std::int64_t stop = std::min(bound, r + (t.cap - 2) / 2 - count + 1);
            for (; r < stop; ++r) {
                const Ix i = at[r];
                if (static_cast<std::uint64_t>(i) >= ulimit) {
                    t.count = count;
                    return r;
                }
                // The block bits and home bucket of a hit a few ahead: the hits of a run are
                // independent of each other but for the rare one near another. Past the run's
                // end the index's pad or the next run is read, and fetched for nothing.
                static_assert(step_ahead < listcompress_pad);
                const std::int64_t fa = (w0d - at[r + step_ahead]) & mask;
                __builtin_prefetch(block_bytes + (fa >> (live_block_shift + 2)));
                __builtin_prefetch(buckets + ((fa + d) & cm));
                const std::int64_t first = (w0d - i) & mask;
                if (first > first_max) break;   // the window wraps round the slots
                std::uint64_t word = 0;
                std::memcpy(&word, block_bytes + (first >> (live_block_shift + 2)), sizeof word);
                if (((word >> ((first >> (live_block_shift - 1)) & 6)) & window_mask[first & (live_block - 1)]) != 0) break;
                const auto slot = static_cast<std::uint32_t>(first + d);
                const std::int64_t b = live_claim<Slot>(buckets, cm, slot);
                buckets[b].value = value;
                used[count++] = static_cast<std::uint32_t>(b);
                blocks[slot >> (live_block_shift + 5)] |= my_bit << ((slot >> (live_block_shift - 1)) & 62);
            }
            t.count = count;
            if (r == bound) return r;
            const std::int64_t i = at[r];
            if (static_cast<std::uint64_t>(i) >= ulimit) return r;
            step(i);
            ++r;
        }
    }
    // The block bits and home buckets of the first hits of a run about to be stepped, which
    // step_run's look-ahead does not reach.
    template <class Ix>
    [[gnu::always_inline]] void fetch_run(const Ix* at, std::int64_t bound, std::int64_t w0) const {
        const live_set& t = s.sets[s.cur];
        const live_bucket<Slot>* const buckets = live_buckets<Slot>(t);
        const auto* const block_bytes = reinterpret_cast<const unsigned char*>(s.blocks.get());
        const std::int64_t w0d = w0 - delta, cm = t.cap - 1;
        for (std::int64_t r = 0; r < std::min(bound, step_ahead); ++r) {
            const std::int64_t fa = (w0d - at[r]) & M;
            __builtin_prefetch(block_bytes + (fa >> (live_block_shift + 2)));
            __builtin_prefetch(buckets + ((fa + delta) & cm));
        }
    }
    // True when no slot of the window can be held; otherwise the window is read by read_near()
    // or, for a hit that goes on its own diagonal's tuple, not at all (own_diagonal()).
    [[gnu::always_inline]] bool alone(std::int64_t right_pos, std::int64_t w) {
        live_advance(s, right_pos);
        w_lo = w - delta;
        const std::int64_t first = w_lo & M, last = first + 2 * delta;
        window_bits = 0;
        if (last <= M) {
            const std::int64_t b0 = first >> live_block_shift, nb = (last >> live_block_shift) - b0 + 1;
            window_bits = live_blocks(s, b0, nb);
            if (window_bits == 0) {
                now = before = 0;
                return true;
            }
        }
        return false;
    }
    void read_near() { near(w_lo & M, window_bits); }
    // The hit on w whose own diagonal's last hit passes: the first probe, so the rest of the
    // window is not read; only w's entries are known then, the only ones its step reads or
    // writes. False when that hit is absent or fails, or the window wraps round the slots.
    [[gnu::always_inline]] bool own_diagonal(std::int64_t near_right, std::int64_t near_left, std::int64_t& v) {
        if (window_bits == 0) return false;
        const std::int64_t w = w_lo + delta, slot = w & M;
        const std::uint64_t mine = window_bits >> (2 * ((slot >> live_block_shift) - ((w_lo & M) >> live_block_shift)));
        // The current table's value of a slot is its last; the previous table's counts only
        // where the current one has none.
        for (int k = 0; k < 2; ++k) {
            const int table = s.cur ^ k;   // a table's bit in a block's two is its index
            if (((mine >> table) & 1) == 0) continue;
            const live_set& t = s.sets[table];
            const std::int64_t b = live_find<Slot>(t, static_cast<std::uint32_t>(slot));
            if (b < 0) continue;
            const std::int64_t x = live_buckets<Slot>(t)[b].value, p = x >> 1;
            if (p < near_right || p - w < near_left) return false;
            v = x;
            (k == 0 ? now : before) = std::uint64_t{1} << delta;
            (k == 0 ? before : now) = 0;
            (k == 0 ? at_now : at_before)[delta] = b;
            return true;
        }
        return false;
    }
    // The window's slots in both tables, where the block bits say some may be (bits = 0: the
    // window wraps round the slots, every bucket is read).
    [[gnu::noinline]] bool near(std::int64_t first, std::uint64_t bits) {
        const std::int64_t width = 2 * delta + 1;
        const auto u = static_cast<std::uint32_t>(first);
        if (bits == 0) {
            now = live_window<Slot>(s.sets[s.cur], u, width, M, at_now);
            before = live_window<Slot>(s.sets[s.cur ^ 1], u, width, M, at_before);
            return (now | before) == 0;
        }
        // Only the tables, and the part of the window, whose block bits are set are read.
        const std::int64_t b0 = first >> live_block_shift;
        const auto part = [&](int k, std::int64_t* at) -> std::uint64_t {
            const std::uint64_t mine = bits & (live_side_bits << k);
            if (mine == 0) return 0;
            const std::int64_t lo = ((b0 + (std::countr_zero(mine) >> 1)) << live_block_shift) - first;
            const std::int64_t hi = ((b0 + ((63 - std::countl_zero(mine)) >> 1) + 1) << live_block_shift) - 1 - first;
            return live_window<Slot>(s.sets[k], u, width, M, at, std::max<std::int64_t>(lo, 0), std::min(hi, width - 1));
        };
        now = part(s.cur, at_now);
        before = part(s.cur ^ 1, at_before);
        return (now | before) == 0;
    }
    // The first diagonal of w - delta .. w + delta, in the probes' order (w, w - 1, w + 1,
    // w - 2, ...), whose last hit ends at or after near_right and near_left on the left: only
    // the slots held are looked at, and the first in that order is the one of least rank.
    bool first_near(std::int64_t near_right, std::int64_t near_left, std::int64_t& F, std::int64_t& v) const {
        std::int64_t best = live_window_max;
        for (std::uint64_t held = now | before; held != 0; held &= held - 1) {
            const std::int64_t k = std::countr_zero(held), D = w_lo + k;
            const std::int64_t x = value(D), p = x >> 1;
            if (p < near_right || p - D < near_left) continue;
            const std::int64_t off = k - delta, rank = off < 0 ? -2 * off - 1 : 2 * off;
            if (rank < best) {
                best = rank;
                F = D;
                v = x;
            }
        }
        return best < live_window_max;
    }
    // F's last value; -1 where neither table holds it.
    [[gnu::always_inline]] std::int64_t value(std::int64_t F) const {
        const std::int64_t k = F - w_lo;
        if (((now >> k) & 1) != 0) return live_buckets<Slot>(s.sets[s.cur])[at_now[k]].value;
        if (((before >> k) & 1) != 0) return live_buckets<Slot>(s.sets[s.cur ^ 1])[at_before[k]].value;
        return -1;
    }
    tuple* named(std::int64_t F) const {
        const std::int64_t k = F - w_lo;
        if (((now >> k) & 1) != 0) return tuple_at(s.sets[s.cur].ptrs[at_now[k]]);
        return tuple_at(s.sets[s.cur ^ 1].ptrs[at_before[k]]);
    }
    [[gnu::always_inline]] void put(std::int64_t F, std::int64_t p, tuple* t) {
        const std::int64_t k = F - w_lo;
        live_set& cur = s.sets[s.cur];
        if (((now >> k) & 1) == 0) {
            at_now[k] = live_take<Slot>(cur, static_cast<std::uint32_t>(F & M));
            now |= std::uint64_t{1} << k;
        }
        live_buckets<Slot>(cur)[at_now[k]].value = static_cast<Slot>(2 * p + (t != nullptr ? 1 : 0));
        if (t != nullptr) cur.ptrs[at_now[k]] = tuple_id(t);
    }
};

// A hit that alone() could not call alone.
template <class Table>
[[gnu::noinline]] void hit_step_near(const scan_context& c, const feature& f, scan_lane& L, Table& slots,
                                     std::int64_t right_pos, std::int64_t i, std::int64_t e, std::int64_t n) {
    const bool assemble = c.variant == scan_variant::assemble;
    const std::int64_t w = e - i + f.left_offset;
    const std::int64_t lo = c.variant == scan_variant::single_forward ? 0 : e;
    const std::int64_t hi = c.variant == scan_variant::single_forward ? right_pos : right_pos + c.left_len;

    // A last hit on F within rho of the new hit on both sequences joins its chain.
    const std::int64_t near_right = e - rho, near_left = (e - w) - rho;
    const std::int64_t probes = 2 * delta;
    std::int64_t F = w, v = -1, p = -1;
    bool found = false;
    bool held_only = false;
    if constexpr (Table::steps_runs) {
        held_only = w - delta >= lo && w + delta <= hi;
        if (!held_only || !(found = slots.own_diagonal(near_right, near_left, v))) slots.read_near();
    }
    if (found) {
        p = v >> 1;
    } else if (held_only) {
        // No probe is clamped: the window read says which slots can pass.
        if constexpr (Table::steps_runs) found = slots.first_near(near_right, near_left, F, v);
        p = v >> 1;
    } else {
        v = slots.value(w);
        p = v >> 1;
        found = p >= 0 && p >= near_right && p - F >= near_left;
        for (std::int64_t j = 1; !found && j <= probes; ++j) {
            F = std::clamp(w + gv_delta_shift[j], lo, hi);
            v = slots.value(F);
            p = v >> 1;
            found = p >= 0 && p >= near_right && p - F >= near_left;
        }
    }

    if (found) {
        tuple* t = nullptr;
        if ((v & 1) == 0) {
            // The pending hit becomes the first tuple of a new chain.
            t = CreateTuple(p, F, gv_motif_span_min);
            append_chain(L, t);
            slots.put(F, p, t);
        } else {
            t = slots.named(F);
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
                        const std::int64_t vw = slots.value(w);
                        slots.put(w, e, vw >= 0 && (vw & 1) != 0 ? t : nullptr);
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
        slots.put(w, e, grown);
        return;
    }

    if (params.hit_criterion == 1) {
        const std::int64_t window = assemble ? e - rho : right_pos - rho;
        const std::int64_t last = slots.value(w) >> 1;
        if (!(last >= 0 && last >= window)) {
            ++L.nb_single_hit_tests;
            std::int64_t start = 0, end = 0;
            const std::int64_t score = single_hit_extension(c, i, e, start, end);
            if (score > c.single_hit_threshold) {
                ++L.nb_single_hit_ext;
                tuple* t = CreateTuple(end, w, end - start);
                append_chain(L, t);
                slots.put(w, end, t);
                return;
            }
        }
    }
    slots.put(w, e, nullptr);
}

// Inlined in the scan's loop: nearly every hit is alone, and only goes pending.
template <class Table>
[[gnu::always_inline]] inline void hit_step_on(const scan_context& c, const feature& f, scan_lane& L, Table& slots,
                                               std::int64_t right_pos, std::int64_t i, std::int64_t e, std::int64_t n) {
    const std::int64_t w = e - i + f.left_offset;
    if (slots.alone(right_pos, w)) {
        slots.put(w, e, nullptr);
        return;
    }
    hit_step_near(c, f, L, slots, right_pos, i, e, n);
}

// The keys of successive right positions from one rolling window of the letters' two-bit
// bases, read once each, instead of every letter of every word: where each seed has its
// window form, a key is the bits its stretches keep, and the word has none when it holds an
// unindexable letter.
struct key_roll {
    std::int64_t span_max = 0;
    std::uint8_t code[32];                    // base, plus 4 when unindexable
    std::uint64_t packed = 0;                 // the last 32 letters' bases, the last lowest
    std::uint64_t bad = 0;                    // the last 64 letters' unindexable bits
    std::int64_t hi = -1;                     // the last letter in them

    // False where some seed needs the letter-by-letter key.
    bool plan(std::int64_t from) {
        hi = from - 1;
        packed = bad = 0;
        span_max = 0;
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
            if (!gp_seed_windows[s].on) return false;
            span_max = std::max(span_max, gv_motif_span[s]);
        }
        window_letters(code);
        return true;
    }
    // Seed s's key at q, every letter up to q + its span - 1 taken in (-1: no key).
    [[gnu::always_inline]] std::int64_t key(std::int64_t s, std::int64_t q) const {
        const seed_window& sw = gp_seed_windows[s];
        const std::int64_t span = gv_motif_span[s];
        const std::int64_t off = hi - (q + span - 1);
        if (((bad >> off) & ((std::uint64_t{1} << span) - 1)) != 0) return -1;
        return window_key(sw, packed >> (2 * off));
    }
    // Letters taken in up to `last` (never back).
    [[gnu::always_inline]] void take_to(const std::uint8_t* seq, std::int64_t last) {
        for (; hi < last; ) {
            const std::uint8_t x = code[seq[++hi]];
            packed = (packed << 2) | (x & 3);
            bad = (bad << 1) | (x >> 2);
        }
    }
};

template <class Table, class Ix>
void scan_positions_on(const scan_context& c, const feature& f, scan_lane& L, std::int64_t from,
                       std::int64_t to) {
    Table slots(*L.tables, c.variant == scan_variant::assemble);
    const std::int64_t tandem = params.tandem;
    const std::int64_t nbmotif = gv_nbmotif;
    // Each lookup is a chain of dependent misses (the key directory, the keycode entry of a
    // heavy seed, the run, the slots of its hits): the key of a position is computed
    // key_ahead positions early, its keycode entry fetched keys_ahead early, its run found and
    // fetched run_ahead early. The slots of the hits are not fetched ahead: they stay in the
    // caches, and holding hits in a ring to fetch them cost more than it saved.
    std::int64_t keys[max_seeds][key_ring];
    uninitialised<key_run<Ix>[max_seeds][key_ring]> run_ring;
    auto& runs = run_ring.v;
    key_roll roll;
    const bool rolling = roll.plan(from);
    const auto compute_key = [&](std::int64_t s, std::int64_t at_pos) {
        std::int64_t k = -1;
        if (at_pos < c.right_len && at_pos <= c.right_len - gv_motif_span[s]) {
            if (rolling) {
                roll.take_to(c.right, std::min(at_pos + roll.span_max, c.right_len) - 1);
                k = roll.key(s, at_pos);
            } else {
                k = keycode(s, c.right, at_pos);
            }
            if (k >= 0) key_prefetch_dir<Ix>(c.listcompress[s], k);
        }
        keys[s][at_pos & (key_ring - 1)] = k;
    };
    const auto find_run = [&](std::int64_t s, std::int64_t at_pos) {
        const std::int64_t k = keys[s][at_pos & (key_ring - 1)];
        key_run<Ix>& run = runs[s][at_pos & (key_ring - 1)];
        run = k >= 0 ? key_lookup<Ix>(c.listcompress[s], k) : key_run<Ix>{};
        // Its first lines; the hardware follows a longer run.
        if (run.bound > 0) {
            const auto* p = reinterpret_cast<const char*>(run.at);
            const std::int64_t fetched = std::min<std::int64_t>(run.bound, run_lines * 64 / sizeof(Ix));
            const auto* end = reinterpret_cast<const char*>(run.at + fetched - 1);
            for (; p < end; p += 64) __builtin_prefetch(p);
            __builtin_prefetch(end);
        }
    };
    // Position by position: the rolling window only moves on.
    for (std::int64_t q = from; q < from + key_ahead; ++q)
        for (std::int64_t s = 0; s < nbmotif; ++s) compute_key(s, q);
    for (std::int64_t s = 0; s < nbmotif; ++s)
        for (std::int64_t q = from; q < from + run_ahead; ++q) find_run(s, q);
    std::int64_t found = 0;

    for (std::int64_t right_pos = from; right_pos < to; ++right_pos) {
        for (std::int64_t s = 0; s < nbmotif; ++s) {
            compute_key(s, right_pos + key_ahead);
            const std::int64_t k_keys = keys[s][(right_pos + keys_ahead) & (key_ring - 1)];
            if (k_keys >= 0) key_prefetch_keys<Ix>(c.listcompress[s], k_keys);
            find_run(s, right_pos + run_ahead);

            const std::int64_t k = keys[s][right_pos & (key_ring - 1)];
            if (k < 0) continue;
            const std::int64_t n = gv_motif_span[s];
            const std::int64_t e = right_pos + n;
            const key_run<Ix> run = runs[s][right_pos & (key_ring - 1)];
            // Left word ends come in increasing order, so the first one past the filter ends
            // the run: the forward self scan keeps left before right, farther than -T apart,
            // and the reverse one keeps each pair of the two strands once.
            const std::int64_t limit = c.variant == scan_variant::single_forward ? e - tandem
                                       : c.variant == scan_variant::single_reverse ? c.left_len - e
                                                                                    : std::numeric_limits<std::int64_t>::max();
            const Ix* at = run.at;
            if constexpr (Table::steps_runs) {
                found += slots.template step_run<Ix>(at, run.bound, limit, right_pos, e + f.left_offset, e,
                                                     [&](std::int64_t i) { hit_step_on(c, f, L, slots, right_pos, i, e, n); });
                const key_run<Ix>& coming = runs[s][(right_pos + 1) & (key_ring - 1)];
                if (coming.bound > 0) slots.template fetch_run<Ix>(coming.at, coming.bound, e + 1 + f.left_offset);
            } else {
                for (std::int64_t r = 0; r < run.bound; ++r) {
                    const std::int64_t i = at[r];
                    if (i < 0 || i >= limit) break;
                    hit_step_on(c, f, L, slots, right_pos, i, e, n);
                    ++found;
                }
            }
        }
    }
    L.nb_single_hit += found;
}

// Each position's key and run looked up as it comes, nothing fetched ahead: the loop above
// must step the same hits in the same order.
template <class Table, class Ix>
void plain_positions_on(const scan_context& c, const feature& f, scan_lane& L, Table& slots, std::int64_t from,
                        std::int64_t to) {
    for (std::int64_t right_pos = from; right_pos < to; ++right_pos) {
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
            const std::int64_t n = gv_motif_span[s], e = right_pos + n;
            if (e > c.right_len) continue;
            const std::int64_t k = keycode(s, c.right, right_pos);
            if (k < 0) continue;
            const key_run<Ix> run = key_lookup<Ix>(c.listcompress[s], k);
            for (std::int64_t r = 0; r < run.bound; ++r) {
                const std::int64_t i = run.at[r];
                if (c.variant == scan_variant::single_forward && i >= e - params.tandem) break;
                if (c.variant == scan_variant::single_reverse && i >= c.left_len - e) break;
                hit_step_on(c, f, L, slots, right_pos, i, e, n);
                ++L.nb_single_hit;
            }
        }
    }
}

// Calls fn with the hit step's view of the tables d.
template <class Fn>
void with_slots(diagonal_tables& d, bool assemble, Fn fn) {
    if (d.live_on) {
        if (d.wide) {
            live_slots_of_hit<std::int64_t> t(d, assemble);
            fn(t);
        } else {
            live_slots_of_hit<std::int32_t> t(d, assemble);
            fn(t);
        }
    } else if (d.wide) {
        direct_slots<std::int64_t> t(d, assemble);
        fn(t);
    } else {
        direct_slots<std::int32_t> t(d, assemble);
        fn(t);
    }
}

}  // namespace

void scan_lane_positions(const scan_context& c, const feature& f, scan_lane& L, std::int64_t from,
                         std::int64_t to) {
    // Every seed's runs have the width of the left chunk's.
    const bool wide_runs = gv_nbmotif > 0 && c.listcompress[0].is_wide();
    with_slots(*L.tables, c.variant == scan_variant::assemble, [&](auto& t) {
        using Table = std::remove_reference_t<decltype(t)>;
        if (wide_runs) scan_positions_on<Table, std::int64_t>(c, f, L, from, to);
        else scan_positions_on<Table, std::int32_t>(c, f, L, from, to);
    });
}

namespace {

// The feature's own lane: its list and counters, the context's tables.
scan_lane feature_lane(scan_context& c, feature& f) {
    scan_lane L;
    L.tables = &c.tables;
    L.tl_tail = f.tl_tail;
    return L;
}

void settle_lane(scan_lane& L, feature& f) {
    f.tl_tail = L.tl_tail;
    f.nb_chains += L.nb_chains;
    f.nb_single_hit += L.nb_single_hit;
    f.nb_single_hit_tests += L.nb_single_hit_tests;
    f.nb_single_hit_ext += L.nb_single_hit_ext;
    L.nb_chains = L.nb_single_hit = L.nb_single_hit_tests = L.nb_single_hit_ext = 0;
}

}  // namespace

void hit_step(scan_context& c, feature& f, std::int64_t right_pos, std::int64_t i, std::int64_t e,
              std::int64_t n) {
    scan_lane L = feature_lane(c, f);
    with_slots(c.tables, c.variant == scan_variant::assemble,
               [&](auto& t) { hit_step_on(c, f, L, t, right_pos, i, e, n); });
    settle_lane(L, f);
}

void scan_positions(scan_context& c, feature& f, std::int64_t from, std::int64_t to) {
    scan_lane L = feature_lane(c, f);
    scan_lane_positions(c, f, L, from, to);
    settle_lane(L, f);
}

void scan_positions_plain(scan_context& c, feature& f, std::int64_t from, std::int64_t to) {
    scan_lane L = feature_lane(c, f);
    const bool wide_runs = gv_nbmotif > 0 && c.listcompress[0].is_wide();
    with_slots(c.tables, c.variant == scan_variant::assemble, [&](auto& t) {
        using Table = std::remove_reference_t<decltype(t)>;
        if (wide_runs) plain_positions_on<Table, std::int64_t>(c, f, L, t, from, to);
        else plain_positions_on<Table, std::int32_t>(c, f, L, t, from, to);
    });
    settle_lane(L, f);
}

namespace {

// Pieces of one right chunk. With -c 2 the scan never reads a threshold, and its decisions at a
// position depend only on its state there, which is exactly:
//   - every diagonal slot (by its masked index) whose last hit p lies at or after x - rho, with
//     its value (the hit and whether it lies in a tuple); older ones can never be accepted;
//   - for each such slot that names a tuple, the walk from that tuple to the chain's end, of
//     which only the tuples that can still grow count (end at or after x - 1: a later hit ends at
//     least one letter past x + span - 1, and a tuple grows only within span + 1 of its end),
//     by diagonal and end, in order; and which slots name tuples of the same chain (its end).
// Sizes do not steer the scan, nor do tuples that can no longer grow: a walk passes them by. So a piece scanned from a warm-up start before its first position
// on fresh tables reaches the serial state wherever the two states compare equal, and from
// there on it makes the serial decisions. The thread that holds the serial scan compares both
// states at the piece's first position and, while they differ, scans on and compares again at
// later points; if none matches, it scans the whole piece itself. At a match the piece is
// stitched in: each chain alive on both sides keeps the serial tuples before the compared part
// and takes the piece's tuples from there on, their sizes carried over from the serial ones;
// the piece's chains dead at the match are warm-up only and go; its chains begun after it join
// the list in their order; its tables become the serial ones. The hand-overs inside the piece
// are walked then, each with the tail the list had when the scan passed it, which gives the
// walk's serial result since a list's activity only grows while the scan goes on.
struct snap_tuple {
    tuple* t;
    std::int64_t diag, pos, size;
};
struct snap_slot {
    std::int64_t slot, value;
    std::int64_t walk, walk_len;   // into tuples
};
// Most slots alive hold a pending hit: those are kept apart, a word each (the slot above
// pending_shift bits, the hit's place after x - rho below), and compared as a whole.
inline constexpr int pending_shift = 21;
struct scan_snapshot {
    std::int64_t at = -1;
    bool valid = false;
    bool ordered = false;                  // slots and pending ascending
    std::vector<snap_slot> slots;          // those that name a tuple
    std::vector<std::uint64_t> pending;
    std::vector<snap_tuple> tuples;
    std::int64_t nb_chains = 0, nb_single_hit = 0;   // the lane's counters at `at`
    std::int64_t created = 0;                        // the lane's chains begun before `at`
};

constexpr std::int64_t snapshot_walk_max = std::int64_t{1} << 20;

template <class Slot>
void take_snapshot_on(diagonal_tables& d, std::int64_t x, scan_snapshot& out) {
    out.at = x;
    out.valid = false;
    out.ordered = false;
    out.slots.clear();
    out.pending.clear();
    out.tuples.clear();
    // Of a walk only the named tuple, the ones that can still grow and the end are ever
    // compared or paired: the others are left out.
    const std::int64_t grows = x - 1;
    std::int64_t walked = 0;
    // False where no stitch can be made here: never met on real inputs.
    const auto keep = [&](std::int64_t slot, std::int64_t v, std::uint32_t ptr) {
        if ((v >> 1) < x - rho) return true;
        if ((v & 1) == 0) {
            const std::int64_t place = (v >> 1) - (x - rho);
            if (place >= (std::int64_t{1} << pending_shift) || slot >= (std::int64_t{1} << (63 - pending_shift)))
                return false;
            out.pending.push_back(static_cast<std::uint64_t>(slot) << pending_shift | static_cast<std::uint64_t>(place));
            return true;
        }
        snap_slot e{slot, v, static_cast<std::int64_t>(out.tuples.size()), 0};
        for (tuple* t = tuple_at(ptr); t != nullptr;) {
            tuple* const next = t->next.load(rlx);
            const std::int64_t pos = t->pos.load(rlx);
            if (e.walk_len == 0 || next == nullptr || pos >= grows) {
                out.tuples.push_back({t, t->diag, pos, t->size.load(rlx)});
                ++e.walk_len;
            }
            t = next;
            if (++walked > snapshot_walk_max) return false;
        }
        out.slots.push_back(e);
        return true;
    };
    if (d.live_on) {
        // Every slot whose last hit lies at or after x - rho was written in the two epochs;
        // the current epoch's value of a slot is its last. Kept in table order: most snapshots
        // are never compared, and order_snapshot sorts those that are.
        const live_set& now = d.live.sets[d.live.cur];
        const live_set& before = d.live.sets[d.live.cur ^ 1];
        for (const live_set* s : {&now, &before}) {
            const live_bucket<Slot>* buckets = live_buckets<Slot>(*s);
            for (std::int64_t j = 0; j < s->count; ++j) {
                const std::uint32_t b = s->used[j];
                const std::uint32_t slot = live_slot<Slot>(*s, b);
                if (s == &before && live_find<Slot>(now, slot) >= 0) continue;
                const Slot v = buckets[b].value;
                if (!keep(slot, v, (v & 1) != 0 ? s->ptrs[b] : 0)) return;
            }
        }
    } else {
        recent_writes& r = d.recent;
        if (!r.enabled) return;
        advance_recent(r, x);
        if (r.nb_written[0] > r.list_cap || r.nb_written[1] > r.list_cap) return;
        std::vector<std::int64_t> written;
        for (int k = 0; k < 2; ++k)
            written.insert(written.end(), r.written[k].get(), r.written[k].get() + r.nb_written[k]);
        std::sort(written.begin(), written.end());
        written.erase(std::unique(written.begin(), written.end()), written.end());
        const Slot* pos = last_pos<Slot>(d);
        const std::uint32_t* ptrs = d.last_ptr.get();
        for (const std::int64_t slot : written)
            if (pos[slot] >= 0 && !keep(slot, pos[slot], ptrs[slot])) return;
    }
    out.valid = true;
}

// The slots ascending, as same_state compares them (the walks stay where they are).
void order_snapshot(scan_snapshot& s) {
    if (s.ordered) return;
    std::sort(s.slots.begin(), s.slots.end(), [](const snap_slot& a, const snap_slot& b) { return a.slot < b.slot; });
    std::sort(s.pending.begin(), s.pending.end());
    s.ordered = true;
}

void retarget_slots(diagonal_tables& d, std::int64_t at, const std::unordered_map<std::uint32_t, std::uint32_t>& moved);

void take_snapshot(diagonal_tables& d, std::int64_t x, scan_snapshot& out) {
    if (d.wide) take_snapshot_on<std::int64_t>(d, x, out);
    else take_snapshot_on<std::int32_t>(d, x, out);
}

// Calls pair(a, b) on the tuples that correspond in the two walks of slot k: the named tuples
// and the tuples that can still grow, in order; then pair_end(a, b) on the ends. False when the
// growing ones differ. The ends stand for the chains: a walk may end on a tuple that can no
// longer grow on one side and on a growing one on the other (a piece does not see what a chain
// gathered before its warm-up), and that tuple may be paired as growing too.
template <class Pair, class PairEnd>
bool pair_walks(const scan_snapshot& a, const scan_snapshot& b, std::size_t k, Pair pair, PairEnd pair_end) {
    const snap_slot& x = a.slots[k];
    const snap_slot& y = b.slots[k];
    if (x.walk_len == 0 || y.walk_len == 0) return x.walk_len == y.walk_len;
    const auto at = [](const scan_snapshot& s, const snap_slot& e, std::int64_t j) -> const snap_tuple& {
        return s.tuples[static_cast<std::size_t>(e.walk + j)];
    };
    if (!pair(at(a, x, 0), at(b, y, 0))) return false;
    std::int64_t i = 0, j = 0;
    const std::int64_t grows = a.at - 1;
    for (;;) {
        while (i < x.walk_len && at(a, x, i).pos < grows) ++i;
        while (j < y.walk_len && at(b, y, j).pos < grows) ++j;
        if (i == x.walk_len || j == y.walk_len) break;
        const snap_tuple& p = at(a, x, i);
        const snap_tuple& q = at(b, y, j);
        if (p.diag != q.diag || p.pos != q.pos || !pair(p, q)) return false;
        ++i;
        ++j;
    }
    if (i != x.walk_len || j != y.walk_len) return false;
    return pair_end(at(a, x, x.walk_len - 1), at(b, y, y.walk_len - 1));
}

// The same state on both sides, as defined above: equal slots, equal growing tuples, one
// tuple on one side always paired with the same tuple on the other, and likewise one chain
// (by its end) with one chain.
bool same_state(scan_snapshot& a, scan_snapshot& b) {
    if (!a.valid || !b.valid || a.at != b.at || a.slots.size() != b.slots.size() || a.pending.size() != b.pending.size())
        return false;
    order_snapshot(a);
    order_snapshot(b);
    if (a.pending != b.pending) return false;
    std::unordered_map<tuple*, tuple*> ab, ba, ends_ab, ends_ba;
    const auto one_to_one = [](auto& ab_map, auto& ba_map, const snap_tuple& p, const snap_tuple& q) {
        const auto [i, fresh_a] = ab_map.emplace(p.t, q.t);
        const auto [j, fresh_b] = ba_map.emplace(q.t, p.t);
        return i->second == q.t && j->second == p.t;
    };
    const auto pair = [&](const snap_tuple& p, const snap_tuple& q) { return one_to_one(ab, ba, p, q); };
    const auto pair_end = [&](const snap_tuple& p, const snap_tuple& q) { return one_to_one(ends_ab, ends_ba, p, q); };
    for (std::size_t k = 0; k < a.slots.size(); ++k) {
        const snap_slot& x = a.slots[k];
        const snap_slot& y = b.slots[k];
        if (x.slot != y.slot || x.value != y.value) return false;
        if (!pair_walks(a, b, k, pair, pair_end)) return false;
    }
    return true;
}

// Tables and snapshots of pieces that are done, for the next pieces: fresh ones cost their
// page faults again (a snapshot's lists run to megabytes).
struct table_stash {
    std::mutex lock;
    std::vector<diagonal_tables> free;
    std::vector<scan_snapshot> snaps;   // the serial thread's own
};

// Every slot empty again, as created.
void clear_diagonal_tables(diagonal_tables& d) {
    if (d.live_on) {
        clear_live_slots(d.live);
        return;
    }
    if (d.wide) std::fill_n(d.last_pos64.get(), d.mask + 1, -1);
    else std::fill_n(d.last_pos32.get(), d.mask + 1, -1);
    d.nb_diag_used = 0;
    recent_writes& r = d.recent;
    if (r.enabled) {
        for (int k = 0; k < 2; ++k) {
            std::fill_n(r.bits[k].get(), r.words, 0);
            r.nb_written[k] = 0;
        }
        r.cur = 0;
        r.epoch_end = 0;
    }
}

struct piece_walk {
    std::vector<early_take> taken;
    std::vector<std::size_t> segment;
    std::vector<std::int64_t> below;
    std::vector<std::int64_t> walked;   // per pin: the bound its stretch was last walked under
    std::vector<tuple*> heads;
    extension_result scratch;
};

// A piece scanned ahead: its own tables, list and counters.
struct scan_piece {
    task t;                                   // first member: the task is the piece
    const scan_context* c = nullptr;   // read only; its tables are the serial scan's own
    const feature* f = nullptr;
    bool wide = false;                 // the serial tables' slot width
    table_stash* stash = nullptr;
    diagonal_tables tables;
    tuple_list* head = nullptr;               // its own first node
    scan_lane L;
    std::int64_t from = 0, begin = 0, end = 0;   // scans [from, end), stitched at a point in [begin, end)
    std::vector<scan_snapshot> snaps;         // at the candidate points, ascending
    std::vector<std::int64_t> handovers;      // the multiples of 32768 in [begin, end)
    std::vector<std::int64_t> created_at;     // chains begun when the scan passed each of them
    // The list's last node at each snapshot and each hand-over: the stitch cuts there and the
    // hand-overs walk up to there, so the early walks keep them (pins, in list order, each with
    // the snapshots taken by then).
    std::vector<tuple_list*> snap_tails, hand_tails, pins;
    std::vector<std::size_t> pin_snaps;
    std::vector<std::int64_t> pin_hand;       // the hand-over of a hand-over's pin, else -1
    // The chains extended early, a block per early walk and stretch between snapshots, with the
    // snapshots taken before that stretch's chains began: a stitch at a later one drops it.
    std::vector<std::unique_ptr<early_block>> blocks;
    std::vector<std::size_t> block_snaps;
    std::int64_t cpu = 0, cpu_ext = 0;
    tuple_stock stock;                        // freed tuples lent by the serial scan
    std::int64_t tuples_held = 0;             // the most it held at once
    std::int64_t held_before = 0;             // held at the end of its last slice
    task_group group;
    // Where its scan stopped: a piece may be scanned in slices, on more than one thread.
    std::int64_t at = -1;                     // -1: not begun
    std::int64_t next_walk = 0;
    std::size_t next_snap = 0, next_hand = 0;
    piece_walk w;
};

// Every piece_walk_step positions a piece extends its finished chains that are sure to be the
// serial ones whatever snapshot it is stitched at, or sure to be dropped: a chain begun between
// two candidate points is the serial one if the stitch comes at or before the first point, and
// is dropped at a later one unless it is alive there, which it is not once its tuples end rho
// before that point. Those begun before the first point are never kept. The piece's hand-overs
// are walked later on its list, and each stops at its fifth active list: a chain that was still
// active at a hand-over after it began must stay a chain for that walk to count it.
constexpr std::int64_t piece_walk_step = 2048;

void early_walk(scan_piece& p, std::int64_t at, piece_walk& w) {
    // As the hand-over walk after position at - 1.
    const std::int64_t horizon = at - 1 - gv_chain_window;
    const std::size_t nb_snaps = p.snaps.size();
    w.below.assign(p.pins.size() + 1, horizon);
    std::int64_t hand = std::numeric_limits<std::int64_t>::max();   // the first hand-over after the stretch
    for (std::size_t k = p.pins.size() + 1; k-- > 0;) {
        if (k < p.pins.size() && p.pin_hand[k] >= 0) hand = p.pin_hand[k] - gv_chain_window;
        const std::size_t j = k == 0 ? 0 : p.pin_snaps[k - 1];
        std::int64_t limit = hand;
        if (j < nb_snaps) limit = std::min(limit, j == 0 ? std::numeric_limits<std::int64_t>::min() : p.snaps[j].at - rho - 1);
        w.below[k] = std::min(horizon, limit);
    }
    w.taken.clear();
    w.segment.clear();
    w.walked.resize(p.pins.size(), std::numeric_limits<std::int64_t>::min());
    take_early_pinned(p.head, p.L.tl_tail, p.pins, w.below, w.taken, w.segment, w.walked);
    if (w.taken.empty()) return;
    // Only runs of this walk are committed after the piece is stitched: the thresholds then are
    // at least these.
    const std::int64_t threshold = p.f->ungapped_threshold.load(std::memory_order_acquire);
    const scan_context& c = *p.c;
    constexpr std::size_t batch = 256;
    early_block* b = nullptr;
    for (std::size_t k = 0; k < w.taken.size();) {
        if (k == 0 || w.segment[k] != w.segment[k - 1]) {
            if (b != nullptr) b->uncommitted = static_cast<std::int64_t>(b->run_chains.size());
            b = p.blocks.emplace_back(std::make_unique<early_block>()).get();
            const std::size_t seg = w.segment[k];
            p.block_snaps.push_back(seg == 0 ? 0 : p.pin_snaps[seg - 1]);
        }
        std::size_t end = k + 1;
        while (end < w.taken.size() && w.taken[end].marker == w.taken[k].marker) ++end;
        early_marker_set(*w.taken[k].marker, b, static_cast<std::int64_t>(b->run_chains.size()));
        b->run_chains.push_back(static_cast<std::int64_t>(end - k));
        for (; k < end;) {
            const std::size_t to = std::min(end, k + batch);
            w.heads.clear();
            for (std::size_t j = k; j < to; ++j) w.heads.push_back(w.taken[j].chain);
            chain_to_MA_all(w.heads, c.left, c.left_len, c.right, c.right_len, *p.f, threshold, w.scratch);
            keep_early(*b, w.scratch, threshold);
            k = to;
        }
        end_early_run(*b);
    }
    b->uncommitted = static_cast<std::int64_t>(b->run_chains.size());
}

// The piece's early blocks of stretches begun after its first `snaps` snapshots join the queue,
// their counts the feature's; the others go.
void hand_blocks(scan_piece& p, extension_queue& q, feature& f, std::size_t snaps) {
    std::lock_guard<std::mutex> hold(q.lock);
    for (std::size_t k = 0; k < p.blocks.size(); ++k) {
        if (p.block_snaps[k] >= snaps) {
            commit_early_counts(*p.blocks[k], f);
            q.blocks.push_back(std::move(p.blocks[k]));
        } else {
            drop_early_block(*p.blocks[k]);
        }
    }
    p.blocks.clear();
    p.block_snaps.clear();
}

// Scans piece p on from where it stopped, up to position `until` (after the early walk there)
// or its end.
void scan_piece_until(scan_piece& p, std::int64_t until) {
    const std::int64_t t0 = own_cpu_time();
    const std::int64_t ext0 = p.cpu_ext;
    if (p.at < 0) {
        give_tuple_stock(p.stock);
        p.stock = tuple_stock{};
        {
            std::lock_guard<std::mutex> hold(p.stash->lock);
            if (!p.stash->free.empty()) {
                p.tables = std::move(p.stash->free.back());
                p.stash->free.pop_back();
            }
        }
        if (p.tables.mask != 0) clear_diagonal_tables(p.tables);
        else p.tables = create_diagonal_tables(p.c->left_len, p.c->variant == scan_variant::assemble,
                                               p.wide ? narrow_right_max + 1 : 0);
        p.head = CreateTupleList();
        p.L.tables = &p.tables;
        p.L.tl_tail = p.head;
        p.at = p.from;
        p.next_walk = (p.from / piece_walk_step + 1) * piece_walk_step;
    }
    reset_tuple_peak();
    const auto pin = [&](std::vector<tuple_list*>& tails, std::size_t snaps_taken, std::int64_t h) {
        tails.push_back(p.L.tl_tail);
        p.pins.push_back(p.L.tl_tail);
        p.pin_snaps.push_back(snaps_taken);
        p.pin_hand.push_back(h);
    };
    for (;;) {
        // Events: a snapshot before position s.at, a hand-over count after position h, an
        // early walk before position next_walk.
        std::int64_t q = std::min(p.end, p.next_walk);
        if (p.next_snap < p.snaps.size()) q = std::min(q, p.snaps[p.next_snap].at);
        if (p.next_hand < p.handovers.size()) q = std::min(q, p.handovers[p.next_hand] + 1);
        scan_lane_positions(*p.c, *p.f, p.L, p.at, q);
        p.at = q;
        if (p.next_snap < p.snaps.size() && p.snaps[p.next_snap].at == p.at) {
            scan_snapshot& s = p.snaps[p.next_snap++];
            take_snapshot(p.tables, p.at, s);
            s.nb_chains = p.L.nb_chains;
            s.nb_single_hit = p.L.nb_single_hit;
            s.created = p.L.nb_chains;
            pin(p.snap_tails, p.next_snap, -1);
        }
        if (p.next_hand < p.handovers.size() && p.handovers[p.next_hand] + 1 == p.at) {
            p.created_at.push_back(p.L.nb_chains);
            pin(p.hand_tails, p.next_snap, p.handovers[p.next_hand]);
            ++p.next_hand;
        }
        if (p.at >= p.end) break;
        if (p.at == p.next_walk) {
            const std::int64_t t1 = own_cpu_time();
            early_walk(p, p.at, p.w);
            p.cpu_ext += own_cpu_time() - t1;
            p.next_walk += piece_walk_step;
            if (p.at >= until) break;
        }
    }
    p.tuples_held = std::max(p.tuples_held, p.held_before + tuple_peak());
    p.held_before += tuples_held_now();
    // What the thread did not use of the tuples lent goes back with the piece: a pool thread
    // would otherwise gather a lent share of every piece it runs, for good.
    if (p.at >= p.end) {
        p.stock = take_freed_tuples();
        p.w = piece_walk{};
    }
    p.cpu += own_cpu_time() - t0 - (p.cpu_ext - ext0);
}

void run_scan_piece(task& t) {
    scan_piece_until(reinterpret_cast<scan_piece&>(t), std::numeric_limits<std::int64_t>::max());
}

void free_chain_tuples(tuple* from, tuple* until) {
    for (tuple* t = from; t != until;) {
        tuple* next = t->next.load(rlx);
        free_tuple(t);
        t = next;
    }
}

// Frees the lists after `from` up to `last` and their chains (placeholders too).
void free_lists(const tuple_list* from, const tuple_list* last) {
    if (from == last) return;
    for (tuple_list* l = from->next.load(rlx);;) {
        tuple_list* next = l->next.load(rlx);
        free_chain_tuples(l->head, nullptr);
        l->head = nullptr;
        free_tuple_list_node(l);
        if (l == last) break;
        l = next;
    }
}

// Drops a piece that was not stitched in: its chains, its early blocks and its first node.
void discard_piece(scan_piece& p) {
    free_lists(p.head, p.L.tl_tail);
    free_tuple_list_node(p.head);
    p.head = nullptr;
    for (std::unique_ptr<early_block>& b : p.blocks) drop_early_block(*b);
    p.blocks.clear();
    p.block_snaps.clear();
}

// Points the slots of d that name a tuple in `moved` at its replacement. Only slots whose hit
// can still be accepted are ever read through their tuple, and those were written lately, so
// the recent-write records name them all (all slots are looked at when the records overflowed),
// as the live slots do.
template <class Slot>
void retarget_slots_on(diagonal_tables& d, std::int64_t at, const std::unordered_map<std::uint32_t, std::uint32_t>& moved) {
    if (d.live_on) {
        for (live_set& s : d.live.sets) {
            const live_bucket<Slot>* buckets = live_buckets<Slot>(s);
            for (std::int64_t j = 0; j < s.count; ++j) {
                const std::uint32_t b = s.used[j];
                if ((buckets[b].value & 1) == 0) continue;
                const auto it = moved.find(s.ptrs[b]);
                if (it != moved.end()) s.ptrs[b] = it->second;
            }
        }
        return;
    }
    const Slot* pos = last_pos<Slot>(d);
    std::uint32_t* ptrs = d.last_ptr.get();
    const auto fix = [&](std::int64_t slot) {
        if (pos[slot] < 0 || (pos[slot] & 1) == 0) return;
        const auto it = moved.find(ptrs[slot]);
        if (it != moved.end()) ptrs[slot] = it->second;
    };
    recent_writes& r = d.recent;
    advance_recent(r, at);
    if (r.nb_written[0] > r.list_cap || r.nb_written[1] > r.list_cap) {
        for (std::int64_t slot = 0; slot <= d.mask; ++slot) fix(slot);
        return;
    }
    for (int k = 0; k < 2; ++k)
        for (std::int64_t j = 0; j < r.nb_written[k]; ++j) fix(r.written[k][j]);
}

// Stitches piece p into the feature's list at the point where `serial` (the feature's state)
// and `mine` (the piece's) were found equal; returns the list's tail at that point. The serial
// tuples stay: the paired ones take the piece's growth of their twins, each chain's end takes
// the tuples the piece appended after its own; everything else the piece made before the point
// goes, and the piece's slots name the serial tuples.
tuple_list* stitch_piece(feature& f, extension_queue& q, scan_piece& p, const scan_snapshot& serial,
                         const scan_snapshot& mine) {
    std::unordered_map<std::uint32_t, std::uint32_t> moved;   // piece tuple -> serial twin
    std::vector<std::pair<tuple*, tuple*>> ends;             // serial end, piece end
    for (std::size_t k = 0; k < serial.slots.size(); ++k) {
        if (serial.slots[k].walk_len == 0) continue;
        const auto twin = [&](const snap_tuple& a, const snap_tuple& b) {
            if (!moved.emplace(tuple_id(b.t), tuple_id(a.t)).second) return true;
            if (a.pos >= serial.at - 1) {
                a.t->pos.store(b.t->pos.load(rlx), rlx);
                a.t->size.store(a.size + b.t->size.load(rlx) - b.size, rlx);
            }
            return true;
        };
        pair_walks(serial, mine, k, twin, twin);
        const snap_slot& x = serial.slots[k];
        const snap_slot& y = mine.slots[k];
        ends.emplace_back(serial.tuples[static_cast<std::size_t>(x.walk + x.walk_len - 1)].t,
                          mine.tuples[static_cast<std::size_t>(y.walk + y.walk_len - 1)].t);
    }
    for (const auto& [a_end, b_end] : ends) {
        tuple* appended = b_end->next.load(rlx);
        if (appended == nullptr) continue;   // already moved, or nothing appended
        a_end->next.store(appended, rlx);
        b_end->next.store(nullptr, rlx);
    }
    retarget_slots(p.tables, p.end, moved);
    // The piece's chains begun before the point, down to their compared part, go.
    const auto m = static_cast<std::size_t>(&mine - p.snaps.data());
    tuple_list* const last_before = p.snap_tails[m];
    tuple_list* const first_after = last_before->next.load(rlx);
    free_lists(p.head, last_before);
    free_tuple_list_node(p.head);
    p.head = nullptr;
    hand_blocks(p, q, f, m + 1);
    // The chains begun after the point, in their order.
    tuple_list* const tail_at_point = f.tl_tail;
    if (first_after != nullptr) {
        f.tl_tail->next.store(first_after, std::memory_order_release);
        f.tl_tail = p.L.tl_tail;
    }
    f.nb_chains += p.L.nb_chains - mine.nb_chains;
    f.nb_single_hit += p.L.nb_single_hit - mine.nb_single_hit;
    return tail_at_point;
}

void retarget_slots(diagonal_tables& d, std::int64_t at, const std::unordered_map<std::uint32_t, std::uint32_t>& moved) {
    if (d.wide) retarget_slots_on<std::int64_t>(d, at, moved);
    else retarget_slots_on<std::int32_t>(d, at, moved);
}

constexpr std::int64_t piece_table_budget = std::int64_t{1} << 30;
constexpr std::int64_t piece_left_min = 1000000;
constexpr std::int64_t piece_records_max = 32;
constexpr std::int64_t piece_tail_min = 2 * handover_step;
// The shortest of the first stretches cut staggered.
constexpr std::int64_t piece_stagger_min = 2 * piece_walk_step;
// Positions of a kept-back piece scanned between two looks at the oldest one: its stitch waits
// about that long at most.
constexpr std::int64_t held_slice = 2 * piece_walk_step;

// One slice of the piece kept back for this thread; true once it is scanned to its end, its
// stock then back with this thread. The slice counts with its piece, not in this thread's lap.
bool scan_held_slice(scan_piece& h, feature& f) {
    const std::int64_t t0 = own_cpu_time();
    scan_piece_until(h, std::max(h.at, h.from) + held_slice);
    f.clock_mark += own_cpu_time() - t0;
    if (h.at < h.end) return false;
    give_tuple_stock(std::exchange(h.stock, tuple_stock{}));
    return true;
}

std::int64_t piece_length(std::int64_t right_len) {
    if (params.segment_length > 0) return params.segment_length;
    // Several pieces per thread: a piece's chains wait for its stitch, so memory follows the
    // positions in flight, and a short piece is stitched sooner.
    const std::int64_t threads = task_pool_threads();
    return std::max<std::int64_t>(4 * handover_step, (right_len + 4 * threads - 1) / (4 * threads));
}

// The scan of c.right in pieces, on the pool; false (nothing done) where pieces do not apply:
// one thread and no forced length, -c 1 (the scan reads the thresholds), or tables that keep
// no record of their recent writes.
bool pieces_apply(const scan_context& c) {
    if (params.hit_criterion != 2 || !tables_list_recent(c.tables)) return false;
    if (params.segment_length == 0 && task_pool_threads() == 1) return false;
    // Pieces pay off on long indexed records, and on a few short ones against a long right
    // chunk (a genome's plasmids); on many short ones the tuples they keep grow with the
    // number of records (about 0.5 MB per record on 8 threads), so those scans stay serial,
    // with their extension still on every core. A forced length always cuts.
    return params.segment_length != 0 || c.left_len >= piece_left_min || gp_first->nbchunks <= piece_records_max;
}

// Pieces in flight per strand: each holds tables as large as the serial scan's, and the
// strands share the threads, so the memory.
std::int64_t pieces_ahead(const scan_context& c, std::int64_t strands = params.reverse == 2 ? 2 : 1) {
    // At most piece_table_budget of piece tables per strand: a bacterial pair keeps every thread
    // busy, while a chromosome's tables (a GiB each at 100 Mbp) do not multiply with the cores.
    const std::int64_t table_bytes = diagonal_table_bytes(c.tables);
    const std::int64_t by_memory = std::max<std::int64_t>(1, piece_table_budget / table_bytes);
    return std::min(by_memory, std::max<std::int64_t>(1, (task_pool_threads() + strands - 1) / strands));
}

// Scans cut in pieces now running: a strand whose scan outlasts the other's takes its threads.
std::atomic<std::int64_t> scans_in_pieces{0};

bool scan_in_pieces(scan_context& c, feature& f, std::int64_t x0, std::int64_t total) {
    const std::int64_t right_len = c.right_len;
    if (!pieces_apply(c)) return false;
    const std::int64_t len = piece_length(right_len);
    if (len >= right_len) return false;
    std::int64_t span_max = 0;
    for (std::int64_t s = 0; s < gv_nbmotif; ++s) span_max = std::max(span_max, gv_motif_span[s]);
    // Two chain windows already reach the serial state at the first point on every genome pair
    // measured (one window at the second point); a third keeps a margin. Each window more is
    // scanned twice by every piece. A forced length is a testing knob: tiny segments get a
    // warm-up cut to match, so that they also meet stitches past the first point and pieces
    // rescanned whole.
    std::int64_t warmup = 3 * gv_chain_window + span_max;
    if (params.segment_length > 0) warmup = std::min(warmup, params.segment_length / 4);
    const std::int64_t step = std::max<std::int64_t>(64, len / 32);
    const std::int64_t ahead = pieces_ahead(c);

    scans_in_pieces.fetch_add(1, std::memory_order_relaxed);
    struct scan_count {
        ~scan_count() { scans_in_pieces.fetch_sub(1, std::memory_order_relaxed); }
    } const counted;
    // The piece kept back for this thread (below) runs beside the pool's: where the strands'
    // pieces outnumber the threads, one fewer is given, or more would be begun at once than
    // there are threads to scan them, and hold their memory.
    const std::int64_t strands = params.reverse == 2 ? 2 : 1;
    const std::int64_t fewer = ahead > 2 && ahead * strands > task_pool_threads() ? 1 : 0;
    // More pieces in flight, never other ones: the cuts are those of `ahead`.
    const auto ahead_now = [&] {
        const std::int64_t scans = std::max<std::int64_t>(1, scans_in_pieces.load(std::memory_order_relaxed));
        return std::max(ahead, pieces_ahead(c, scans)) - fewer;
    };
    table_stash stash;
    std::deque<std::unique_ptr<scan_piece>> pieces;
    std::int64_t next_piece = 1;
    // The first pieces are staggered: this thread's own first stretch takes 1/m of a piece's
    // length and the k-th piece (k + 1)/m of it, m being those in flight, so that they are
    // stitched one at a time, each followed by the next piece given. Cut alike, they would all
    // be stitched at the end of the first stretch, the pieces given then would all end
    // together, and so on: whole waves of threads waiting for the slowest piece of their wave.
    const std::int64_t in_flight = ahead - fewer;
    const bool stagger = params.segment_length == 0 && in_flight > 1;
    const std::int64_t first = stagger ? std::max(len / in_flight, piece_stagger_min) : len;
    std::int64_t next_begin = first;
    // The pieces given last are shorter: the scan ends when its last piece is stitched, and the
    // last ones given start late, each when a piece before is stitched, with threads waiting.
    const auto length_at = [&](std::int64_t begin) {
        if (params.segment_length > 0) return len;
        const std::int64_t near_end = std::clamp<std::int64_t>((right_len - begin) / (2 * ahead), piece_tail_min, len);
        if (!stagger || next_piece >= in_flight) return near_end;
        return std::min(near_end, std::max(len * (next_piece + 1) / in_flight, piece_stagger_min));
    };
    // Pieces extend and free most of their chains themselves: each is lent about the most
    // tuples the last one held at once (a short walk of this thread's stock), and what a piece
    // holds lent is out of use for the others.
    std::int64_t lent = 0;
    // The newest piece is kept back for this thread, which scans it a slice at a time while
    // it waits for the oldest, and so is a scanning thread too; the rest of it goes to the
    // pool when the next piece is given.
    const bool hold_newest = task_pool_threads() > 1;
    scan_piece* held = nullptr;
    const auto give_piece = [&] {
        auto p = std::make_unique<scan_piece>();
        p->c = &c;
        p->f = &f;
        p->wide = c.tables.wide;
        p->stash = &stash;
        p->begin = next_begin;
        p->end = std::min(right_len, p->begin + length_at(p->begin));
        next_begin = p->end;
        p->from = std::max<std::int64_t>(0, p->begin - warmup);
        // The first candidates close together, then ever sparser: a stitch fails only where
        // some chain outlives the warm-up, and such a stretch is seldom short; every candidate
        // costs a snapshot, and nearly every piece is stitched at its first.
        for (std::int64_t k = 0, x = p->begin; x < p->end; k = k < 2 ? k + 1 : 2 * k, x = p->begin + k * step) {
            if (stash.snaps.empty()) {
                p->snaps.emplace_back();
            } else {
                p->snaps.push_back(std::move(stash.snaps.back()));
                stash.snaps.pop_back();
            }
            p->snaps.back().at = x;
        }
        for (std::int64_t h = (p->begin + handover_step - 1) / handover_step * handover_step; h < p->end;
             h += handover_step)
            p->handovers.push_back(h);
        p->stock = take_tuple_stock_part(lent);
        p->t.run = run_scan_piece;
        if (held != nullptr) submit_task(held->group, held->t);
        held = nullptr;
        if (hold_newest && !pieces.empty()) held = p.get();
        else submit_task(p->group, p->t);
        pieces.push_back(std::move(p));
        ++next_piece;
    };
    // The first pieces share what the last scan left this thread.
    lent = freed_tuple_count() / (ahead + 1);
    while (next_begin < right_len && next_piece <= in_flight) give_piece();

    std::int64_t at = 0;   // the serial scan has done positions [0, at)
    // The serial scan on the feature's own tables and list, with its hand-overs.
    const auto serial_to = [&](std::int64_t q) {
        while (at < q) {
            const std::int64_t h = (at + handover_step - 1) / handover_step * handover_step;
            if (h < q) {
                scan_positions(c, f, at, h + 1);
                at = h + 1;
                hand_over(c, f, h, x0, total);
            } else {
                scan_positions(c, f, at, q);
                at = q;
            }
        }
    };
    serial_to(std::min(right_len, first));
    scan_snapshot serial;
    while (!pieces.empty()) {
        scan_piece& p = *pieces.front();
        f.cpu_chain += lap(f);
        const auto done = [&](scan_piece& q) {
            return &q == held ? q.at >= q.end : q.group.pending.load(std::memory_order_acquire) == 0;
        };
        while (held != nullptr && !done(p))
            if (scan_held_slice(*held, f)) held = nullptr;
        // The extension of the hand-overs stitched last runs meanwhile, on this thread too.
        wait_tasks(p.group, &c.ext->group);
        give_tuple_stock(std::exchange(p.stock, tuple_stock{}));
        lent = p.tuples_held + p.tuples_held / 4;
        f.cpu_chain += p.cpu;
        f.cpu_align += p.cpu_ext;
        lap(f);
        bool stitched = false;
        for (scan_snapshot& mine : p.snaps) {
            serial_to(mine.at);
            take_snapshot(c.tables, mine.at, serial);
            if (!same_state(serial, mine)) continue;
            tuple_list* const tail_at_point = stitch_piece(f, *c.ext, p, serial, mine);
            std::swap(c.tables, p.tables);
            // The piece's hand-overs from the point on, each with the list's tail of then.
            for (std::size_t k = 0; k < p.handovers.size(); ++k) {
                const std::int64_t h = p.handovers[k];
                if (h < mine.at) continue;
                const std::int64_t n = p.created_at[k];
                tuple_list* tail = n > mine.created ? p.hand_tails[k] : tail_at_point;
                hand_over(c, f, h, x0, total, tail);
            }
            at = p.end;
            stitched = true;
            break;
        }
        if (!stitched) {
            discard_piece(p);
            serial_to(p.end);
        }
        {
            std::lock_guard<std::mutex> hold(stash.lock);
            stash.free.push_back(std::move(p.tables));
        }
        for (scan_snapshot& s : p.snaps) stash.snaps.push_back(std::move(s));
        pieces.pop_front();
        if (next_begin < right_len) {
            for (const std::int64_t n = ahead_now(); next_begin < right_len && static_cast<std::int64_t>(pieces.size()) < n;)
                give_piece();
        } else if (held != nullptr) {   // the last ones: the idle threads take it on
            submit_task(held->group, held->t);
            held = nullptr;
        }
    }
    serial_to(right_len);
    return true;
}

// A context that walks another right chunk with the index of `from`, borrowed (never freed
// here): a chunk scanned ahead reads it while the scan's own context is on an earlier chunk.
struct chunk_view {
    scan_context c;
    static_assert(sizeof(key_table<std::int32_t>) == 3 * sizeof(owned<std::int32_t[]>),
                  "a key table's every array is borrowed");
    template <class Ix>
    static void borrow(key_table<Ix>& into, const key_table<Ix>& t) {
        into.occ.reset(t.occ.get());
        into.dir.reset(t.dir.get());
        into.keys.reset(t.keys.get());
    }
    template <class Ix>
    static void give_back(key_table<Ix>& t) {
        static_cast<void>(t.occ.release());
        static_cast<void>(t.dir.release());
        static_cast<void>(t.keys.release());
    }
    chunk_view(const scan_context& from, const std::uint8_t* right, std::int64_t right_len) {
        c.variant = from.variant;
        c.left = from.left;
        c.left_len = from.left_len;
        c.right = right;
        c.right_len = right_len;
        c.single_hit_threshold = from.single_hit_threshold;
        for (std::int64_t s = 0; s < gv_nbmotif; ++s) {
            const key_list& k = from.listcompress[s];
            key_list& v = c.listcompress[s];
            v.shift = k.shift;
            v.low_mask = k.low_mask;
            v.wide = k.wide;
            borrow(v.narrow, k.narrow);
            borrow(v.wide_table, k.wide_table);
        }
    }
    ~chunk_view() {
        for (key_list& v : c.listcompress) {
            give_back(v.narrow);
            give_back(v.wide_table);
        }
    }
    chunk_view(const chunk_view&) = delete;
    chunk_view& operator=(const chunk_view&) = delete;
};

// Right chunks too short to be cut, scanned ahead on the pool while the scan is on earlier
// ones. Each is scanned from its first position on fresh tables, which is the state the serial
// scan starts it in (its tables reset, its list emptied by the final walk of the chunk before),
// so its chains are the serial ones: they only wait for their turn to join the list, where
// the chunk's hand-overs are walked, each with the tail the list had when the scan passed it.
struct chunk_piece {
    scan_piece p;
    std::unique_ptr<chunk_view> view;
    std::int64_t r = 0;
};

struct chunks_ahead {
    bool on = false;
    std::int64_t most = 0;            // chunk pieces in flight
    table_stash stash;
    std::deque<std::unique_ptr<chunk_piece>> pieces;   // chunks next - pieces.size() .. next - 1
    std::int64_t next = 0;
    std::int64_t lent = -1;
    // The newest, kept back for this thread, which scans it a slice at a time while it waits
    // for the oldest; it goes to the pool when the next is given or the run of short chunks ends.
    chunk_piece* held = nullptr;
};

bool chunk_is_short(std::int64_t len) { return piece_length(len) >= len; }

// The piece kept back goes to the pool: a newer one is given, or none is for now.
void let_go_held(chunks_ahead& A) {
    if (A.held == nullptr) return;
    submit_task(A.held->p.group, A.held->p.t);
    A.held = nullptr;
}

void give_chunk_piece(chunks_ahead& A, const scan_context& c, const feature& f, const std::uint8_t* right,
                      std::int64_t right_len) {
    auto q = std::make_unique<chunk_piece>();
    q->r = A.next++;
    q->view = std::make_unique<chunk_view>(c, right, right_len);
    scan_piece& p = q->p;
    p.c = &q->view->c;
    p.f = &f;
    p.wide = c.tables.wide;
    p.stash = &A.stash;
    p.from = p.begin = 0;
    p.end = right_len;
    for (std::int64_t h = 0; h < right_len; h += handover_step) p.handovers.push_back(h);
    // The first ones share what this thread keeps; then about what the last one held at once.
    if (A.lent < 0) A.lent = freed_tuple_count() / (A.most + 1);
    p.stock = take_tuple_stock_part(A.lent);
    p.t.run = run_scan_piece;
    let_go_held(A);
    if (task_pool_threads() > 1 && !A.pieces.empty()) A.held = q.get();
    else submit_task(p.group, p.t);
    A.pieces.push_back(std::move(q));
}

// Right chunk r of the feature's scan from its piece: as scan_right_chunk would scan it.
void adopt_chunk_piece(chunks_ahead& A, scan_context& c, feature& f, const std::uint8_t* right,
                       std::int64_t right_len, std::int64_t x0, std::int64_t total) {
    chunk_piece& q = *A.pieces.front();
    scan_piece& p = q.p;
    c.right = right;
    c.right_len = right_len;
    begin_extension_chunk(*c.ext, f, c.left, c.left_len);
    c.single_hit_threshold = f.ungapped_threshold.load(std::memory_order_acquire);
    // The tasks this wait runs and the slices it scans count for themselves; the wait's own
    // time is scan time, with the rest since the last lap.
    const auto done = [&] {
        return A.held == &q ? p.at >= p.end : p.group.pending.load(std::memory_order_acquire) == 0;
    };
    while (A.held != nullptr && !done())
        if (scan_held_slice(A.held->p, f)) A.held = nullptr;
    wait_tasks(p.group, &c.ext->group);
    give_tuple_stock(p.stock);
    p.stock = tuple_stock{};
    A.lent = p.tuples_held + p.tuples_held / 4;
    f.cpu_chain += p.cpu;
    f.cpu_align += p.cpu_ext;
    tuple_list* const before = f.tl_tail;
    tuple_list* const first = p.head->next.load(rlx);
    free_tuple_list_node(p.head);
    p.head = nullptr;
    hand_blocks(p, *c.ext, f, 0);
    if (first != nullptr) {
        f.tl_tail->next.store(first, std::memory_order_release);
        f.tl_tail = p.L.tl_tail;
    }
    f.nb_chains += p.L.nb_chains;
    f.nb_single_hit += p.L.nb_single_hit;
    for (std::size_t k = 0; k < p.handovers.size(); ++k) {
        const std::int64_t n = p.created_at[k];
        hand_over(c, f, p.handovers[k], x0, total, n > 0 ? p.hand_tails[k] : before);
    }
    finish_right_chunk(c, f, x0, total);
    {
        std::lock_guard<std::mutex> hold(A.stash.lock);
        A.stash.free.push_back(std::move(p.tables));
    }
    A.pieces.pop_front();
}

}  // namespace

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
    chunks_ahead A;
    A.on = nbchunks > 1 && pieces_apply(c);
    A.most = A.on ? pieces_ahead(c) : 0;
    for (std::int64_t r = 0; r < nbchunks; ++r) {
        f.right_chunk = r;
        if (r > 0) reset_diagonal_tables(c.tables);
        if (A.on && chunk_is_short(chunksize[r])) {
            // The run of short chunks from r on, so many at a time.
            A.next = std::max(A.next, r);
            while (A.next < nbchunks && static_cast<std::int64_t>(A.pieces.size()) < A.most &&
                   chunk_is_short(chunksize[A.next]))
                give_chunk_piece(A, c, f, data + chunkstart[A.next], chunksize[A.next]);
            if (A.next >= nbchunks || !chunk_is_short(chunksize[A.next])) let_go_held(A);
            adopt_chunk_piece(A, c, f, data + chunkstart[r], chunksize[r], chunkstart[r], size);
        } else {
            scan_right_chunk(c, f, data + chunkstart[r], chunksize[r], chunkstart[r], size);
        }
    }
    finish_scan(c, f);
}

}  // namespace zelk
