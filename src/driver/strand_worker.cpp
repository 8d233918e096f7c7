#include "driver/strand_worker.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/diag.h"
#include "base/params.h"
#include "hits/scan.h"
#include "hits/task_pool.h"
#include "hits/tuple.h"
#include "post/filter.h"
#include "post/group.h"
#include "post/sort.h"
#include "sequence/directtable.h"
#include "sequence/inputs.h"

namespace zelk {

namespace {

constexpr const char* progress_word[6] = {" filtering   ...  ", "finished\n", "\n\n grouping   ....  ",
                                          "finished\n", " sorting   .....  ", "finished\n"};

// A block of the MA list filtered on the pool. An MA's test reads only that MA, the final
// score threshold and statistics tables, which each block has of its own; the blocks' kept
// MAs are joined and their messages written in list order, as one pass would leave them.
struct filter_block {
    task t;   // first member: the task is the block
    const feature* f = nullptr;
    const std::uint8_t* data = nullptr;
    const std::int64_t* chunkstart = nullptr;
    MA* head = nullptr;   // the block's MAs, linked as in the list up to `end`
    MA* end = nullptr;
    MA* kept_head = nullptr;
    MA* kept_tail = nullptr;
    std::string messages;
    tuple_stock freed;
    std::int64_t cpu = 0;
};

void run_filter_block(task& t) {
    filter_block& b = reinterpret_cast<filter_block&>(t);
    const std::int64_t t0 = own_cpu_time();
    const auto scratch = std::make_unique<feature>();
    scratch->min_score.store(b.f->min_score.load(std::memory_order_acquire), std::memory_order_relaxed);
    scratch->triplet_pairs = int_directtable(64, 64, 0);
    {
        const message_capture capture(b.messages);
        for (MA* a = b.head; a != b.end;) {
            MA* next = a->next;
            if (filter_MA(*scratch, *a, b.f->left_seq, b.data + b.chunkstart[a->right_chunk])) {
                free_MA(a);
            } else {
                if (b.kept_tail == nullptr) b.kept_head = a;
                else b.kept_tail->next = a;
                b.kept_tail = a;
            }
            a = next;
        }
    }
    b.freed = take_freed_tuples();
    b.cpu = own_cpu_time() - t0;
}

constexpr std::int64_t filter_block_min = 64;

void filter_on_pool(feature& f, const std::uint8_t* data, const std::int64_t* chunkstart) {
    std::int64_t n = 0;
    for (const MA* a = f.ma_head; a != nullptr; a = a->next) ++n;
    const std::int64_t threads = task_pool_threads();
    if (threads == 1 || n < 2 * filter_block_min) {
        filter_MA_list(f, f.left_seq, data, chunkstart);
        return;
    }
    const std::int64_t per = std::max(filter_block_min, n / (4 * threads) + 1);
    std::vector<std::unique_ptr<filter_block>> blocks;
    task_group g;
    MA* a = f.ma_head;
    while (a != nullptr) {
        auto& b = *blocks.emplace_back(std::make_unique<filter_block>());
        b.f = &f;
        b.data = data;
        b.chunkstart = chunkstart;
        b.head = a;
        for (std::int64_t k = 0; k < per && a != nullptr; ++k) a = a->next;
        b.end = a;
    }
    for (auto& b : blocks) {
        b->t.run = run_filter_block;
        submit_task(g, b->t);
    }
    wait_tasks(g);
    f.ma_head = f.ma_tail = nullptr;
    for (auto& b : blocks) {
        if (!b->messages.empty()) message(b->messages);
        give_tuple_stock(b->freed);
        f.cpu_postproc += b->cpu;
        if (b->kept_head == nullptr) continue;
        if (f.ma_tail == nullptr) f.ma_head = b->kept_head;
        else f.ma_tail->next = b->kept_head;
        f.ma_tail = b->kept_tail;
    }
    if (f.ma_tail != nullptr) f.ma_tail->next = nullptr;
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
    if (gv_nb_files == 2 || second.nbchunks > 1)
        Assemble(f.left_seq, f.left_size, second.data.get(), second.size, second.nbchunks,
                 second.chunksize.get(), second.chunkstart.get(), f);
    else if (f.reverse == 0)
        scan_single_forward(f.left_seq, f.left_size, f);
    else
        scan_single_reverse(f.left_seq, gp_first->data.get() + gp_first->chunkstart[f.left_chunk],
                            f.left_size, f);
}

void strand_post(feature& f) {
    const sequence_data& second = *gp_second;
    const bool words = params.selected_chunk != 0;
    if (words) progress_point(0);
    if (f.ma_head != nullptr)
        filter_on_pool(f, second.data.get(), second.chunkstart.get());
    if (words) {
        progress_point(1);
        progress_point(2);
    }
    if (f.ma_head != nullptr) {
        if (task_pool_threads() > 1) group_MA_list_pipelined(f);
        else group_MA_list(f);
    }
    if (words) {
        progress_point(3);
        progress_point(4);
    }
    if (f.ma_head != nullptr) sort_MA_list(f);
    if (words) progress_point(5);
    const std::int64_t now = own_cpu_time();
    f.cpu_postproc += now - f.clock_mark;
    f.clock_mark = now;
    f.worker_stock = take_tuple_stock();
}

}  // namespace zelk
