// The extension of one right chunk's chains, shared out over the task pool. At every hand-over
// the scan itself does the walk that picks the finished chains (take_finished_chains), so the
// chains of each hand-over are exactly those a single thread would extend there; they are cut
// into pieces in list order, each piece extended on any thread under the threshold of its start
// (never above the real one), and the pieces committed strictly in order by whichever thread
// finishes the one that is next. So the MA list, the -O counts and raises and the messages come
// out in the one serial order, whatever the timing. The walk also takes the finished chains
// behind the fifth active list (early pieces, after the walk's own in the commit order): they
// are extended at once and freed, and their records wait in blocks until a later walk reaches
// their placeholders; that walk's pieces commit them in their place.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "hits/extension.h"
#include "hits/task_pool.h"
#include "hits/tuple.h"
#include "hits/worker.h"

namespace zelk {

struct extension_queue;

struct extension_piece {
    task t;                        // first member: the task is the piece
    extension_queue* q = nullptr;
    std::int64_t seq = 0;          // commit order
    const std::uint8_t* right = nullptr;
    std::int64_t right_len = 0;
    std::vector<tuple*> chains;    // heads, in list order
    std::size_t from = 0;          // the walk's chains before this piece's first
    early_block* early = nullptr;  // an early piece: its chains' records go there
    std::vector<early_ref> runs;   // otherwise the early runs among its chains
    std::vector<extension_result> results;   // of the chains between two runs
    bool done = false;             // extended, waiting for its turn (under q->lock)
};

struct extension_queue {
    feature* f = nullptr;
    const std::uint8_t* left = nullptr;
    std::int64_t left_len = 0;
    task_group group;
    std::mutex lock;                                     // everything below
    std::deque<std::unique_ptr<extension_piece>> pieces; // from seq first_kept on
    std::int64_t first_kept = 0;
    std::int64_t given = 0;                              // pieces given so far
    std::int64_t next_commit = 0;
    std::atomic<std::int64_t> committed{0};              // == next_commit, for waiting
    std::vector<std::int64_t> walk_end;                  // pieces given up to each walk
    std::vector<std::int64_t> walk_threshold;            // ungapped threshold after it
    std::vector<std::int64_t> walk_chains;               // chains given up to each walk (the scan's own)
    std::atomic<std::int64_t> walks_committed{0};
    tuple_stock returned;                                // what pieces freed, for the scan
    std::atomic<std::int64_t> cpu{0};                    // the pieces' own CPU time
    std::vector<std::unique_ptr<early_block>> blocks;    // freed once all committed
    walk_taken taken;                                    // the scan's walk buffer
};

// Starts a scan or a right chunk; walks are numbered from 0 again. The queue must be idle.
void begin_extension_chunk(extension_queue& q, feature& f, const std::uint8_t* left,
                           std::int64_t left_len);
// The hand-over walk at right_pos (all: the final one) and its pieces given, on the right
// chunk `right`; returns the walk's number since begin_extension_chunk. A final walk of one
// piece with none pending before it is extended and committed at once, on this thread, its
// CPU time the caller's own.
std::int64_t give_extension_walk(extension_queue& q, const std::uint8_t* right, std::int64_t right_len,
                                 std::int64_t right_pos, bool all, tuple_list* tail = nullptr);
// Waits, running pieces meanwhile, until walk k is committed; returns the ungapped threshold as
// that walk left it.
std::int64_t wait_extension_walk(extension_queue& q, std::int64_t k);
// The latest walk before k - lag + 1 after which more than `chains` chains were given up to
// walk k (-1 for none): what a scan that keeps at most so many chains queued waits for.
std::int64_t extension_walk_to_wait(const extension_queue& q, std::int64_t k, std::int64_t lag,
                                    std::int64_t chains);
// Waits until every piece given is committed.
void wait_extension_all(extension_queue& q);
// Gives the scan thread the tuples and lists that the pieces freed, and frees committed pieces.
void reclaim_extension(extension_queue& q);

}  // namespace zelk
