#include "driver/strand_worker.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "hits/scan.h"
#include "hits/task_pool.h"
#include "hits/tuple.h"
#include "post/filter.h"
#include "post/follow.h"
#include "post/group.h"
#include "post/sort.h"
#include "sequence/directtable.h"
#include "sequence/inputs.h"

namespace zelk {

namespace {

constexpr const char* progress_word[6] = {" filtering   ...  ", "finished\n", "\n\n grouping   ....  ",
                                          "finished\n", " sorting   .....  ", "finished\n"};

// A block of the MA list filtered on the pool. An MA's test reads only that MA, the final
// score threshold and statistics tables, which each block has of its own; the blocks' messages
// are written in list order, as one pass would leave them. Dropped MAs are freed and their
// items made null.
struct filter_run;

struct filter_block {
    task t;   // first member: the task is the block
    const feature* f = nullptr;
    const std::uint8_t* data = nullptr;
    const std::int64_t* chunkstart = nullptr;
    MA** items = nullptr;
    std::int64_t from = 0, to = 0;
    filter_run* run = nullptr;   // told when the block is done, when the list is grouped meanwhile
    std::size_t index = 0;
    std::string messages;
    tuple_stock freed;
    std::int64_t cpu = 0;
};

// Raises the settled count over the blocks done in list order, for the grouping that follows.
struct filter_run {
    std::mutex lock;
    std::vector<std::uint8_t> done;
    std::vector<std::int64_t> ends;
    std::size_t next = 0;
    settled_items* items = nullptr;
};

void block_done(filter_run& r, std::size_t k) {
    const std::lock_guard<std::mutex> hold(r.lock);
    r.done[k] = 1;
    const std::size_t was = r.next;
    while (r.next < r.done.size() && r.done[r.next] != 0) ++r.next;
    if (r.next == was) return;
    r.items->settled.store(r.ends[r.next - 1]);
    wake_follower(*r.items);
}

void run_filter_block(task& t) {
    filter_block& b = reinterpret_cast<filter_block&>(t);
    const std::int64_t t0 = own_cpu_time();
    const auto scratch = std::make_unique<feature>();
    scratch->min_score.store(b.f->min_score.load(std::memory_order_acquire), std::memory_order_relaxed);
    scratch->triplet_pairs = int_directtable(64, 64, 0);
    {
        const message_capture capture(b.messages);
        for (std::int64_t i = b.from; i < b.to; ++i) {
            MA* a = b.items[i];
            if (filter_MA(*scratch, *a, b.f->left_seq, b.data + b.chunkstart[a->right_chunk])) {
                free_MA(a);
                b.items[i] = nullptr;
            }
        }
    }
    b.freed = take_freed_tuples();
    b.cpu = own_cpu_time() - t0;
    if (b.run != nullptr) block_done(*b.run, b.index);   // the block is not written after this
}

constexpr std::int64_t filter_block_min = 64;

using filter_blocks = std::vector<std::unique_ptr<filter_block>>;

filter_blocks submit_filter_blocks(const feature& f, const std::uint8_t* data, const std::int64_t* chunkstart,
                                   MA** items, std::int64_t n, task_group& g, filter_run* run) {
    const std::int64_t per = std::max(filter_block_min, n / (4 * task_pool_threads()) + 1);
    filter_blocks blocks;
    for (std::int64_t from = 0; from < n; from += per) {
        auto& b = *blocks.emplace_back(std::make_unique<filter_block>());
        b.t.run = run_filter_block;
        b.f = &f;
        b.data = data;
        b.chunkstart = chunkstart;
        b.items = items;
        b.from = from;
        b.to = std::min(n, from + per);
        b.run = run;
        b.index = blocks.size() - 1;
    }
    if (run != nullptr) {
        run->done.assign(blocks.size(), 0);
        for (const auto& b : blocks) run->ends.push_back(b->to);
    }
    for (auto& b : blocks) submit_task(g, b->t);
    return blocks;
}

void join_filter_blocks(feature& f, const filter_blocks& blocks) {
    for (const auto& b : blocks) {
        if (!b->messages.empty()) message(b->messages);
        give_tuple_stock(b->freed);
        f.cpu_postproc += b->cpu;
    }
}

void filter_on_pool(feature& f, const std::uint8_t* data, const std::int64_t* chunkstart) {
    std::int64_t n = 0;
    for (const MA* a = f.ma_head; a != nullptr; a = a->next) ++n;
    if (task_pool_threads() == 1 || n < 2 * filter_block_min) {
        filter_MA_list(f, f.left_seq, data, chunkstart);
        return;
    }
    std::vector<MA*> items;
    items.reserve(static_cast<std::size_t>(n));
    for (MA* a = f.ma_head; a != nullptr; a = a->next) items.push_back(a);
    task_group g;
    const filter_blocks blocks = submit_filter_blocks(f, data, chunkstart, items.data(), n, g, nullptr);
    wait_tasks(g);
    join_filter_blocks(f, blocks);
    f.ma_head = f.ma_tail = nullptr;
    for (MA* a : items) {
        if (a == nullptr) continue;
        if (f.ma_tail == nullptr) f.ma_head = a;
        else f.ma_tail->next = a;
        f.ma_tail = a;
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
}

// The filter on the pool with the grouping following it as its blocks end; false, with nothing
// done, where the list does not suit. `filtered` runs once the filter's messages are out.
bool filter_and_group_on_pool(feature& f, const std::uint8_t* data, const std::int64_t* chunkstart,
                              const std::function<void()>& filtered) {
    if (task_pool_threads() == 1) return false;
    settled_items s;
    if (!take_settling_items(f, s)) return false;
    task_group g;
    s.feeders = &g;
    filter_run run;
    run.items = &s;
    const filter_blocks blocks = submit_filter_blocks(f, data, chunkstart, s.items.data(),
                                                      static_cast<std::int64_t>(s.items.size()), g, &run);
    group_settling_items(f, s, [&] {
        join_filter_blocks(f, blocks);
        filtered();
    });
    return true;
}

}  // namespace

void progress_point(int k) {
    std::lock_guard<std::mutex> hold(progress_lock[k]);
    ++progress_count[k];
    if (progress_count[k] >= params.reverse) {
        std::fputs(progress_word[k], stderr);
        std::fflush(nullptr);
    }
}

void* strand_worker(void* arg) {
    feature& f = *static_cast<feature*>(arg);
    strand_scan(f);
    strand_post(f);
    return nullptr;
}

void strand_scan(feature& f) {
    // Each chunk has a worker thread of its own; the tuples and the block the last one held
    // carry over, so the pool grows with the chains alive at once, not with the chunks.
    give_tuple_stock(f.worker_stock);
    f.worker_stock = tuple_stock{};
    const sequence_data& second = *gp_second;
    // With helpers, the filter's traceback follows the list while the scan commits to it.
    if (task_pool_threads() > 1) follow_MA_list(f, second.data.get(), second.chunkstart.get());
    if (gv_nb_files == 2 || second.nbchunks > 1)
        Assemble(f.left_seq, f.left_size, second.data.get(), second.size, second.nbchunks,
                 second.chunksize.get(), second.chunkstart.get(), f);
    else if (f.reverse == 0)
        scan_single_forward(f.left_seq, f.left_size, f);
    else
        scan_single_reverse(f.left_seq, gp_first->data.get() + gp_first->chunkstart[f.left_chunk],
                            f.left_size, f);
}

void strand_post(feature& f, std::vector<sorted_MA>* order) {
    const sequence_data& second = *gp_second;
    const bool words = params.selected_chunk != 0;
    if (words) progress_point(0);
    const auto filtered = [words] {
        if (words) {
            progress_point(1);
            progress_point(2);
        }
    };
    // The list as an array from the filter on, where it is followed: each stage reads it there
    // rather than walking the links, one cache miss after another.
    std::vector<MA*> list;
    bool listed = false;
    if (f.follow != nullptr && filter_followed(f, &list)) {
        listed = true;
        filtered();
        if (f.ma_head != nullptr) group_MA_list_pipelined(f, link_search::indexed, group_pipeline{}, &list);
    } else if (f.ma_head == nullptr ||
               !filter_and_group_on_pool(f, second.data.get(), second.chunkstart.get(), filtered)) {
        if (f.ma_head != nullptr) filter_on_pool(f, second.data.get(), second.chunkstart.get());
        filtered();
        if (f.ma_head != nullptr) {
            if (task_pool_threads() > 1) group_MA_list_pipelined(f);
            else group_MA_list(f);
        }
    }
    if (words) {
        progress_point(3);
        progress_point(4);
    }
    sort_MA_list(f, order, listed ? &list : nullptr);
    if (words) progress_point(5);
    const std::int64_t now = own_cpu_time();
    f.cpu_postproc += now - f.clock_mark;
    f.clock_mark = now;
    f.worker_stock = take_tuple_stock();
}

}  // namespace zelk
