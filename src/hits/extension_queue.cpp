#include "hits/extension_queue.h"

#include <algorithm>
#include <span>
#include <utility>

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

// Under q.lock, in the commit order: an early piece's records wait in its block, but for
// those only counted.
void commit_piece(extension_piece& p, feature& f) {
    if (p.early == nullptr) {
        std::size_t k = 0;
        for (const early_ref& r : p.runs) {
            commit_extension(p.results[k++], f);
            commit_early(*r.block, r.run, f);
        }
        commit_extension(p.results[k], f);
    } else {
        commit_early_counts(*p.early, f);
    }
    p.runs = {};
    p.results = {};
}

// The piece's extension and, when its turn has come, its commit with those after it.
void extend_piece(extension_piece& p) {
    extension_queue& q = *p.q;
    // Only pieces before this one have committed yet, so this is at most the threshold
    // that holds when this one commits.
    const std::int64_t threshold = q.f->ungapped_threshold.load(std::memory_order_acquire);
    const std::span<tuple* const> all(p.chains);
    const auto extend = [&](std::size_t from, std::size_t to, extension_result& out) {
        if (to > from) chain_to_MA_all(all.subspan(from, to - from), q.left, q.left_len, p.right, p.right_len, *q.f, threshold, out);
    };
    if (p.early != nullptr) {
        // A few chains at a time into the scratch record: their records are kept as the
        // records of each chain in turn would be, and the scratch stays small.
        constexpr std::size_t early_batch = 256;
        extension_result scratch;
        std::size_t k = 0;
        for (const std::int64_t n : p.early->run_chains) {
            const std::size_t end = k + static_cast<std::size_t>(n);
            for (; k < end; k = std::min(end, k + early_batch)) {
                extend(k, std::min(end, k + early_batch), scratch);
                keep_early(*p.early, scratch, threshold);
            }
            end_early_run(*p.early);
        }
    } else {
        p.results.emplace_back();
        std::size_t r = 0, from = 0;
        for (std::size_t k = 0; k <= p.chains.size(); ++k) {
            // A run extended before is committed in its place.
            if (r < p.runs.size() && p.runs[r].at == p.from + k) {
                extend(from, k, p.results.back());
                from = k;
                for (; r < p.runs.size() && p.runs[r].at == p.from + k; ++r) p.results.emplace_back();
            }
        }
        extend(from, p.chains.size(), p.results.back());
    }
    p.chains.clear();
    p.chains.shrink_to_fit();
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
}

void run_piece(task& t) {
    extension_queue& q = *reinterpret_cast<extension_piece&>(t).q;
    const std::int64_t t0 = own_cpu_time();
    extend_piece(reinterpret_cast<extension_piece&>(t));
    q.cpu.fetch_add(own_cpu_time() - t0, std::memory_order_relaxed);
}

// A few pieces per thread, so that a slow chain does not hold the others back; but a chain
// takes about a microsecond, and a piece's own cost (its task, its commit, its CPU clock
// reads) would pass that of a few dozen.
std::int64_t chains_per_piece(std::int64_t n) {
    const std::int64_t threads = task_pool_threads();
    return threads == 1 ? std::max<std::int64_t>(n, 1)
                        : std::clamp<std::int64_t>(n / (4 * threads) + 1, 256, 4096);
}

// Under q.lock: a piece, next in the commit order.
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
    q.walk_chains.clear();
    q.walk_threshold.clear();
    q.walks_committed.store(0, std::memory_order_relaxed);
}

std::int64_t give_extension_walk(extension_queue& q, const std::uint8_t* right, std::int64_t right_len,
                                 std::int64_t right_pos, bool all, tuple_list* tail) {
    walk_taken& w = q.taken;
    w.chains.clear();
    w.runs.clear();
    w.early.clear();
    take_finished_chains(*q.f, right_pos, all, w, tail, !all);
    std::vector<extension_piece*> made;
    std::int64_t k = 0;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        const std::size_t n = w.chains.size();
        const std::size_t per = static_cast<std::size_t>(chains_per_piece(static_cast<std::int64_t>(n)));
        std::size_t r = 0;
        for (std::size_t from = 0; from < n || r < w.runs.size(); from += per) {
            extension_piece& p = new_piece(q, right, right_len);
            const std::size_t to = std::min(n, from + per);
            p.chains.assign(w.chains.begin() + static_cast<std::ptrdiff_t>(from),
                            w.chains.begin() + static_cast<std::ptrdiff_t>(to));
            p.from = from;
            // Runs after the last chain go with the last piece.
            for (; r < w.runs.size() && (w.runs[r].at < to || to == n); ++r) p.runs.push_back(w.runs[r]);
            made.push_back(&p);
        }
        q.walk_end.push_back(q.given);
        q.walk_chains.push_back((q.walk_chains.empty() ? 0 : q.walk_chains.back()) +
                                static_cast<std::int64_t>(w.chains.size() + w.early.size()));
        q.walk_threshold.push_back(0);
        k = static_cast<std::int64_t>(q.walk_end.size()) - 1;
        close_walks(q);
        // The early pieces come after the walk's own, so every later walk that reaches one of
        // their chains commits after them; nothing waits for the walk on them.
        const std::size_t ne = w.early.size();
        const std::size_t per_early = static_cast<std::size_t>(chains_per_piece(static_cast<std::int64_t>(ne)));
        tuple* marker_before = nullptr;   // the last marker of the block before
        for (std::size_t from = 0; from < ne; from += per_early) {
            const std::size_t to = std::min(ne, from + per_early);
            extension_piece& p = new_piece(q, right, right_len);
            early_block& b = *q.blocks.emplace_back(std::make_unique<early_block>());
            p.early = &b;
            tuple* marker = nullptr;   // of the run being filled
            for (std::size_t j = from; j < to; ++j) {
                const early_take& e = w.early[j];
                const bool same_run = j > 0 && w.early[j - 1].marker == e.marker;
                if (!same_run || j == from) {
                    // A run that goes on from the block before takes a marker of its own here.
                    marker = same_run ? early_marker_split(*marker_before, *e.header) : e.marker;
                    early_marker_set(*marker, &b, static_cast<std::int64_t>(b.run_chains.size()));
                    b.run_chains.push_back(0);
                }
                ++b.run_chains.back();
                p.chains.push_back(e.chain);
            }
            marker_before = marker;
            b.uncommitted = static_cast<std::int64_t>(b.run_chains.size());
            made.push_back(&p);
        }
    }
    // A final walk of one piece, with nothing before it pending, is extended here: the scan
    // would only wait for it, and a short chunk's few chains cost less than waking the pool.
    // Its time is the caller's own.
    if (all && made.size() == 1 && q.group.pending.load(std::memory_order_acquire) == 0) {
        extend_piece(*made[0]);
        return k;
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

std::int64_t extension_walk_to_wait(const extension_queue& q, std::int64_t k, std::int64_t lag,
                                    std::int64_t chains) {
    if (k < lag) return -1;
    const auto& cum = q.walk_chains;
    const std::int64_t target = cum[static_cast<std::size_t>(k)] - chains;
    const auto last = cum.begin() + (k - lag + 1);
    return (std::lower_bound(cum.begin(), last, target) - cum.begin()) - 1;
}

void wait_extension_all(extension_queue& q) {
    // No piece pending means none is still running either: the last one committed the rest.
    wait_tasks(q.group);
}

void reclaim_extension(extension_queue& q) {
    tuple_stock s;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        s = std::exchange(q.returned, tuple_stock{});
        while (q.first_kept < q.next_commit) {
            q.pieces.pop_front();
            ++q.first_kept;
        }
        std::erase_if(q.blocks, [](const std::unique_ptr<early_block>& b) { return b->uncommitted == 0; });
    }
    give_tuple_stock(s);
}

}  // namespace zelk
