#include "hits/extension_queue.h"

#include <algorithm>

namespace zelk {

namespace {

extension_piece& piece_at(extension_queue& q, std::int64_t seq) {
    return *q.pieces[static_cast<std::size_t>(seq - q.first_kept)];
}

// Under q.lock: the walks whose last piece is committed learn the threshold they left.
void close_walks(extension_queue& q) {
    std::int64_t k = q.walks_committed.load(std::memory_order_relaxed);
    while (k < static_cast<std::int64_t>(q.walk_end.size()) && q.walk_end[static_cast<std::size_t>(k)] <= q.next_commit) {
        q.walk_threshold[static_cast<std::size_t>(k)] = q.f->ungapped_threshold.load(std::memory_order_relaxed);
        ++k;
    }
    q.walks_committed.store(k, std::memory_order_release);
}

void run_piece(task& t) {
    extension_piece& p = reinterpret_cast<extension_piece&>(t);
    extension_queue& q = *p.q;
    const std::int64_t t0 = own_cpu_time();
    // Only pieces before this one have committed yet, so this is at most the threshold
    // that holds when this one commits.
    const std::int64_t threshold = q.f->ungapped_threshold.load(std::memory_order_acquire);
    chain_to_MA_all(p.chains, q.left, q.left_len, p.right, p.right_len, *q.f, threshold, p.result);
    p.chains.clear();
    p.chains.shrink_to_fit();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        p.done = true;   // from here on the piece is the queue's: it may be committed and freed
        while (q.next_commit < q.given && piece_at(q, q.next_commit).done) {
            extension_piece& next = piece_at(q, q.next_commit);
            commit_extension(next.result, *q.f);
            next.result = extension_result{};
            ++q.next_commit;
            close_walks(q);
        }
        q.committed.store(q.next_commit, std::memory_order_release);
        append_tuple_stock(q.returned, take_freed_tuples());
    }
    q.cpu.fetch_add(own_cpu_time() - t0, std::memory_order_relaxed);
}

}  // namespace

void begin_extension_chunk(extension_queue& q, feature& f, const std::uint8_t* left,
                           std::int64_t left_len) {
    std::lock_guard<std::mutex> hold(q.lock);
    q.f = &f;
    q.left = left;
    q.left_len = left_len;
    q.walk_end.clear();
    q.walk_threshold.clear();
    q.walks_committed.store(0, std::memory_order_relaxed);
}

std::int64_t give_extension_walk(extension_queue& q, const std::uint8_t* right, std::int64_t right_len,
                                 std::int64_t right_pos, bool all, tuple_list* tail) {
    q.taken.clear();
    take_finished_chains(*q.f, right_pos, all, q.taken, tail);
    const std::int64_t n = static_cast<std::int64_t>(q.taken.size());
    const std::int64_t threads = task_pool_threads();
    // A few pieces per thread, so that a slow chain does not hold the others back.
    const std::int64_t per = threads == 1 ? std::max<std::int64_t>(n, 1)
                                          : std::clamp<std::int64_t>(n / (4 * threads) + 1, 16, 4096);
    std::vector<extension_piece*> made;
    std::int64_t k = 0;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        for (std::int64_t from = 0; from < n; from += per) {
            auto p = std::make_unique<extension_piece>();
            p->q = &q;
            p->seq = q.given++;
            p->right = right;
            p->right_len = right_len;
            p->chains.assign(q.taken.begin() + from, q.taken.begin() + std::min(n, from + per));
            p->t.run = run_piece;
            made.push_back(p.get());
            q.pieces.push_back(std::move(p));
        }
        q.walk_end.push_back(q.given);
        q.walk_threshold.push_back(0);
        k = static_cast<std::int64_t>(q.walk_end.size()) - 1;
        close_walks(q);
    }
    // The scan waits for these, and pieces of the scan ahead of it may fill the queue.
    for (extension_piece* p : made) submit_task(q.group, p->t, true);
    return k;
}

std::int64_t wait_extension_walk(extension_queue& q, std::int64_t k) {
    wait_tasks_until(q.group, q.walks_committed, k + 1);
    std::lock_guard<std::mutex> hold(q.lock);
    return q.walk_threshold[static_cast<std::size_t>(k)];
}

void wait_extension_all(extension_queue& q) {
    // No piece pending means none is still running either: the last one committed the rest.
    wait_tasks(q.group);
}

void reclaim_extension(extension_queue& q) {
    tuple_stock s;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        s = q.returned;
        q.returned = tuple_stock{};
        while (q.first_kept < q.next_commit) {
            q.pieces.pop_front();
            ++q.first_kept;
        }
    }
    give_tuple_stock(s);
}

}  // namespace zelk
