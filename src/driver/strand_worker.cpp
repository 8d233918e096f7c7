#include "driver/strand_worker.h"

#include <cstdio>
#include <ctime>

#include "base/params.h"
#include "hits/scan.h"
#include "hits/task_pool.h"
#include "hits/tuple.h"
#include "post/filter.h"
#include "post/group.h"
#include "post/sort.h"
#include "sequence/inputs.h"

namespace zelk {

namespace {

constexpr const char* progress_word[6] = {" filtering   ...  ", "finished\n", "\n\n grouping   ....  ",
                                          "finished\n", " sorting   .....  ", "finished\n"};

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
    const bool words = params.selected_chunk != 0;
    if (words) progress_point(0);
    if (f.ma_head != nullptr)
        filter_MA_list(f, f.left_seq, second.data.get(), second.chunkstart.get());
    if (words) {
        progress_point(1);
        progress_point(2);
    }
    if (f.ma_head != nullptr) group_MA_list(f);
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
    return nullptr;
}

}  // namespace zelk
