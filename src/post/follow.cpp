/*
 * Traces MAs in batches on the task pool while the scan appends them, then settles the list in one
 * pass. The appending side fills a batch and hands it over as a block; a block writes its verdicts
 * and messages to itself and the statistics to its MAs. Blocks are kept in append order, so the
 * final pass can replay them in list order whatever order they ran in. A feature is followed
 * first, may be traced up to date any number of times, and is filtered once, which destroys the
 * follower.
 */
#include "post/follow.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "hits/ma.h"
#include "hits/task_pool.h"
#include "post/filter.h"

namespace zelk {

namespace {

// MAs a block traces: a few milliseconds of work, so that a helper taking one is soon free for
// the scan again.
constexpr std::size_t trace_batch = 128;

// An item stays untraced when its score had already failed the threshold as its block reached it.
enum verdict : std::uint8_t { untraced, kept, low_entropy };

struct list_follower;

// Held by pointer in the follower, so its address stays valid for the pool while the vector of
// blocks grows.
struct trace_block {
    task t;   // first member: the task is the block
    list_follower* owner = nullptr;
    std::vector<MA*> items;
    std::vector<std::uint8_t> verdicts;
    std::vector<std::pair<std::size_t, std::string>> messages;   // by item, of those that wrote any
};

struct list_follower {
    ma_follow hook;   // first member: the hook is the follower
    std::atomic<std::int64_t>* min_score = nullptr;
    const std::uint8_t* left = nullptr;
    const std::uint8_t* data = nullptr;
    const std::int64_t* chunkstart = nullptr;
    // The feature's MA count at the start, so that the MAs appended since can be checked against
    // count.
    std::int64_t nb_ma_before = 0;
    MA* first = nullptr;
    MA* last = nullptr;
    std::int64_t count = 0;
    task_group group;
    std::vector<MA*> batch;
    std::vector<std::unique_ptr<trace_block>> blocks;
    std::atomic<std::int64_t> cpu{0};
};

void run_trace_block(task& t) {
    trace_block& b = reinterpret_cast<trace_block&>(t);
    const list_follower& l = *b.owner;
    const std::int64_t t0 = own_cpu_time();
    // The trace writes the feature's trinucleotide tables, so each block needs a feature of its
    // own.
    const auto scratch = std::make_unique<feature>();
    for (std::size_t i = 0; i < b.items.size(); ++i) {
        MA& a = *b.items[i];
        // The threshold only rises: what fails it now fails the final one, untraced as there.
        if (l.min_score->load(std::memory_order_acquire) >= a.score) continue;
        std::string text;
        bool low;
        {
            const message_capture capture(text);
            low = trace_MA(*scratch, a, l.left, l.data + l.chunkstart[a.right_chunk]);
        }
        b.verdicts[i] = low ? low_entropy : kept;
        if (!text.empty()) b.messages.emplace_back(i, std::move(text));
    }
    // Relaxed is enough: the total is read after the group has been waited for.
    b.owner->cpu.fetch_add(own_cpu_time() - t0, std::memory_order_relaxed);
}

// With 300 MAs appended and no earlier flush, two blocks of 128 go out in the background and the
// last 44 are given by trace_all at normal priority.
void give_batch(list_follower& l, bool background) {
    if (l.batch.empty()) return;
    trace_block& b = *l.blocks.emplace_back(std::make_unique<trace_block>());
    b.t.run = run_trace_block;
    b.owner = &l;
    b.items = std::exchange(l.batch, {});
    b.verdicts.assign(b.items.size(), untraced);
    l.batch.reserve(trace_batch);
    if (background) submit_background_task(l.group, b.t);
    else submit_task(l.group, b.t);
}

// Called for each MA in list order. Its block may start as soon as the batch is full.
void appended(ma_follow& hook, MA* a) {
    list_follower& l = reinterpret_cast<list_follower&>(hook);
    if (l.first == nullptr) l.first = a;
    l.last = a;
    ++l.count;
    l.batch.push_back(a);
    if (l.batch.size() >= trace_batch) give_batch(l, true);
}

// The rest given, the blocks still queued as idle work hurried, all of them waited for.
void trace_all(list_follower& l) {
    give_batch(l, false);
    hurry_tasks(l.group);
    wait_tasks(l.group);
}

}  // namespace

// The follower belongs to f.follow until filter_followed takes it back. It points at f's threshold
// and copies left_seq, so f must stay in place and left_seq must be set beforehand.
void follow_MA_list(feature& f, const std::uint8_t* data, const std::int64_t* chunkstart) {
    auto* l = new list_follower;
    l->hook.appended = appended;
    l->min_score = &f.min_score;
    l->left = f.left_seq;
    l->data = data;
    l->chunkstart = chunkstart;
    l->nb_ma_before = f.nb_ma;
    l->batch.reserve(trace_batch);
    f.follow = &l->hook;
}

// The follower stays attached, and later MAs start a new batch.
void trace_followed(feature& f) { trace_all(reinterpret_cast<list_follower&>(*f.follow)); }

bool filter_followed(feature& f, std::vector<MA*>* list) {
    const std::unique_ptr<list_follower> l(reinterpret_cast<list_follower*>(f.follow));
    f.follow = nullptr;
    trace_all(*l);
    f.cpu_postproc += l->cpu.load(std::memory_order_relaxed);
    // Head, tail and count must all agree: if nb_ma went from 10 to 310, exactly 300 MAs must have
    // been appended. On false the follower is already gone, but its CPU time has been added.
    if (f.ma_head != l->first || f.ma_tail != l->last || f.nb_ma - l->nb_ma_before != l->count) return false;

    if (list != nullptr) {
        list->clear();
        list->reserve(static_cast<std::size_t>(l->count));
    }
    // Read once, so the whole list is tested against a single threshold.
    const std::int64_t min_score = f.min_score.load(std::memory_order_acquire);
    MA* kept_tail = nullptr;
    f.ma_head = nullptr;
    for (const auto& bp : l->blocks) {
        const trace_block& b = *bp;
        std::string text;
        // Messages were stored by rising item index, so one cursor moving along with i finds them
        // all.
        auto m = b.messages.begin();
        for (std::size_t i = 0; i < b.items.size(); ++i) {
            MA* a = b.items[i];
            const bool wrote = m != b.messages.end() && m->first == i;
            if (min_score >= a->score) {
                free_MA(a);
            } else {
                if (wrote) text += m->second;
                // A missing verdict is made up for here, on the calling thread and with f's own
                // tables.
                const bool low = b.verdicts[i] == untraced
                                     ? trace_MA(f, *a, l->left, l->data + l->chunkstart[a->right_chunk])
                                     : b.verdicts[i] == low_entropy;
                if (low) {
                    free_MA(a);
                } else {
                    if (kept_tail == nullptr) f.ma_head = a;
                    else kept_tail->next = a;
                    kept_tail = a;
                    if (list != nullptr) list->push_back(a);
                }
            }
            // The cursor moves on for dropped MAs too; otherwise it would stay behind i and the
            // block's later messages would be lost.
            if (wrote) ++m;
        }
        if (!text.empty()) message(text);
    }
    if (kept_tail != nullptr) kept_tail->next = nullptr;
    f.ma_tail = kept_tail;
    return true;
}

}  // namespace zelk
