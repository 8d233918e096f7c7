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

// Under q.lock, in the commit order: an early piece's records wait in its block.
void commit_piece(extension_piece& p, feature& f) {
    if (p.early == nullptr) {
        std::size_t k = 0;
        for (const walk_item& it : p.items) {
            if (it.chain != nullptr) continue;
            commit_extension(p.results[k++], f);
            commit_early(*it.block, it.index, f);
        }
        commit_extension(p.results[k], f);
    }
    p.items = {};
    p.results = {};
}

void run_piece(task& t) {
    extension_piece& p = reinterpret_cast<extension_piece&>(t);
    extension_queue& q = *p.q;
    const std::int64_t t0 = own_cpu_time();
    // Only pieces before this one have committed yet, so this is at most the threshold
    // that holds when this one commits.
    const std::int64_t threshold = q.f->ungapped_threshold.load(std::memory_order_acquire);
    if (p.early == nullptr) p.results.emplace_back();
    // The items keep their chain heads, freed by now, only to tell chains from early results.
    for (const walk_item& it : p.items) {
        if (it.chain == nullptr) {
            p.results.emplace_back();   // computed before, committed in its place
            continue;
        }
        tuple_list tl;
        tl.head = it.chain;
        extension_result& out = p.early != nullptr ? p.early->result : p.results.back();
        chain_to_MA_deferred(tl, q.left, q.left_len, p.right, p.right_len, *q.f, threshold, out);
        if (p.early != nullptr) {
            p.early->close_end.push_back(out.closes.size());
            p.early->text_end.push_back(out.messages.size());
        }
    }
    {
        std::lock_guard<std::mutex> hold(q.lock);
        p.done = true;   // from here on the piece is the queue's: it may be committed and freed
        while (q.next_commit < q.given && piece_at(q, q.next_commit).done) {
            commit_piece(piece_at(q, q.next_commit), *q.f);
            ++q.next_commit;
            close_walks(q);
        }
        q.committed.store(q.next_commit, std::memory_order_release);
        append_tuple_stock(q.returned, take_freed_tuples());
    }
    q.cpu.fetch_add(own_cpu_time() - t0, std::memory_order_relaxed);
}

// A few pieces per thread, so that a slow chain does not hold the others back.
std::int64_t chains_per_piece(std::int64_t n) {
    const std::int64_t threads = task_pool_threads();
    return threads == 1 ? std::max<std::int64_t>(n, 1)
                        : std::clamp<std::int64_t>(n / (4 * threads) + 1, 16, 4096);
}

// Under q.lock: a piece of the given items, next in the commit order.
extension_piece& new_piece(extension_queue& q, const std::uint8_t* right, std::int64_t right_len) {
    auto p = std::make_unique<extension_piece>();
    p->q = &q;
    p->seq = q.given++;
    p->right = right;
    p->right_len = right_len;
    p->t.run = run_piece;
    q.pieces.push_back(std::move(p));
    return *q.pieces.back();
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
    q.taken_early.clear();
    take_finished_chains(*q.f, right_pos, all, q.taken, tail, all ? nullptr : &q.taken_early);
    std::vector<extension_piece*> made;
    std::int64_t k = 0;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        const std::int64_t n = static_cast<std::int64_t>(q.taken.size());
        const std::int64_t per = chains_per_piece(n);
        for (std::int64_t from = 0; from < n; from += per) {
            extension_piece& p = new_piece(q, right, right_len);
            p.items.assign(q.taken.begin() + from, q.taken.begin() + std::min(n, from + per));
            made.push_back(&p);
        }
        q.walk_end.push_back(q.given);
        q.walk_threshold.push_back(0);
        k = static_cast<std::int64_t>(q.walk_end.size()) - 1;
        close_walks(q);
        // The early pieces come after the walk's own, so every later walk that reaches one of
        // their chains commits after them; nothing waits for the walk on them.
        const std::int64_t ne = static_cast<std::int64_t>(q.taken_early.size());
        const std::int64_t per_early = chains_per_piece(ne);
        for (std::int64_t from = 0; from < ne; from += per_early) {
            const std::int64_t to = std::min(ne, from + per_early);
            extension_piece& p = new_piece(q, right, right_len);
            early_block& b = *q.blocks.emplace_back(std::make_unique<early_block>());
            b.uncommitted = to - from;
            b.close_end.reserve(static_cast<std::size_t>(to - from));
            b.text_end.reserve(static_cast<std::size_t>(to - from));
            p.early = &b;
            for (std::int64_t j = from; j < to; ++j) {
                const early_take& e = q.taken_early[static_cast<std::size_t>(j)];
                early_marker_set(*e.marker, &b, j - from);
                p.items.push_back({e.chain, nullptr, 0});
            }
            made.push_back(&p);
        }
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
        std::erase_if(q.blocks, [](const std::unique_ptr<early_block>& b) { return b->uncommitted == 0; });
    }
    give_tuple_stock(s);
}

}  // namespace zelk
