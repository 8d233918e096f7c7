// The grouping stage of a strand worker: links MAs that continue each other on nearby
// diagonals within growing windows and merges mutual best partners into one MA. The sweep
// state of a pass (queue, tree, elements, tables) is freed at the end of each pass; absorbed
// MAs are freed (free_MA) and unlinked from the worker's list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/memory.h"
#include "hits/task_pool.h"
#include "hits/worker.h"
#include "post/trees.h"

namespace zelk {

// Private to one call of group_MA_list, on that worker's stack.
struct group_state {
    std::int64_t window = 0;
    std::int64_t sweep_pos = 0;                // the last retire limit used
    queue_MA queue;                            // open MAs by (right_end, left_end)
    avl_tree tree;                             // open MAs by end diagonal
    // MAs that absorbed another, in merge order, repeats allowed; their statistics are
    // recomputed once the stage ends. Entries of MAs absorbed in turn are dropped per pass.
    owned<MA*[]> absorbers;
    std::int64_t nb_absorbers = 0;
    std::int64_t absorbers_cap = 0;
    bool plain_links = false;                  // every pass walks the tree element by element
    // Pipelined passes only: open[i] is 1 while the chunk group's i-th MA is in the queue.
    std::uint8_t* open = nullptr;
};

// How link_MA finds the partners: the plain walk over every node in reach, or through the
// element counts of the tree and the bounds of the link tests (same links, same counts).
enum class link_search { indexed, plain };

// Called when the feature's MA list is not empty; -w 1 or less disables it. The passes run one
// after another on this thread.
void group_MA_list(feature& f, link_search search = link_search::indexed);

// How group_MA_list_pipelined spreads the passes over the pool.
struct group_pipeline {
    std::int64_t min_group = 256;    // smaller chunk groups run their passes one after another
    std::int64_t batch = 256;        // MAs a pass opens between handing on what it settled
    std::int64_t depth = 4;          // passes in flight at once; more run in rounds
    bool yield = false;              // each batch goes back to the queue, so that on one thread
                                     // the passes take turns (tests)
};
// The same result, counters and messages as group_MA_list, with the passes of a chunk group
// run at once on the pool: each opens only MAs the pass before can no longer change.
// `list`, when given, is the feature's list as an array: read instead of the links, and left
// as the grouped list.
void group_MA_list_pipelined(feature& f, link_search search = link_search::indexed,
                             const group_pipeline& how = group_pipeline{}, std::vector<MA*>* list = nullptr);

struct pass_stage;
// A list handed to a stage that settles its MAs in list order on the pool (the filter), to be
// grouped meanwhile: items below `settled` have their final state, null when dropped.
struct settled_items {
    std::vector<MA*> items;
    std::vector<std::int64_t> group_ends;      // where each chunk group ends in items
    std::vector<std::int64_t> keys;            // the items' end diagonals before they settle
    std::atomic<std::int64_t> settled{0};
    std::atomic<pass_stage*> follower{nullptr};
    task_group* feeders = nullptr;             // the settling tasks, helped while waiting
};
// Takes the feature's list into s (the list is left empty); false, with nothing taken, when
// grouping is off or the list does not suit (short, many chunk groups, not in chunk order).
bool take_settling_items(feature& f, settled_items& s, const group_pipeline& how = group_pipeline{});
// For the settling side, each time it raises `settled`.
void wake_follower(settled_items& s);
// The result of group_MA_list_pipelined on the list of the kept items, computed while they
// settle; it becomes the feature's list. `settled_done` runs once every item is settled and
// the feeders are done, before any message of the grouping.
void group_settling_items(feature& f, settled_items& s, const std::function<void()>& settled_done,
                          const group_pipeline& how = group_pipeline{});

// One pass with g.window over the chunk group starting at `first` (`before` is the MA before
// it, or null when it is ma_head); returns the first MA of the next chunk group.
MA* main_regroup(MA* before, MA* first, group_state& g, feature& f);
// Opens an MA in the pass: its queue element, then its element in the node of its end
// diagonal (twin = the queue element), without tables. Null when the queue is malformed.
// `order` is the MA's place in the chunk group, kept for pipelined passes.
list_MA* open_MA(MA* a, group_state& g, std::int64_t order = 0);
// Prepares the tree's element counts for a pass over the chunk group starting at `first`:
// link_MA then searches through them (the tree must be empty).
void index_end_diagonals(const MA* first, group_state& g);
// Links the tree element x to the compatible MAs of the tree (x as customer).
void link_MA(list_MA* x, group_state& g, feature& f);
// Merges x and c (merge_MA_pair), then opens the joined MA again in the pass with the
// partners of both halves; false (nothing changed) when they have no junction.
bool join_MA_pair(list_MA* x, list_MA* c, group_state& g, feature& f);
// Retires the open MAs with right_end < limit; stops after the first merge.
void window_deleter(std::int64_t limit, group_state& g, feature& f);
void clear_tree(group_state& g);
// Unlinks and frees the absorbed MAs (tuples null) of first..after (exclusive); `before` is the
// MA before first, or null when first is ma_head. ma_tail follows the survivors.
void remove_absorbed_MAs(MA* before, MA* first, const MA* after, feature& f);
// Notes an MA whose path grew, for the statistics run after the stage.
void record_absorber(group_state& g, MA* a);

}  // namespace zelk
