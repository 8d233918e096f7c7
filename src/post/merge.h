// Merging of a retired MA with its mutual best continuation: junction search between the two
// tuple chains, splicing, the joined score, and the end of the partner links that the join
// uses up. Opening the joined MA again in the pass is the grouping's part (group.h).
#pragma once

#include <cstdint>

#include "hits/worker.h"
#include "post/trees.h"

namespace zelk {

// x: the earlier MA's element, already out of the tree and the queue; c: first in x's
// customer table, with x first in its producer table. False when no junction exists
// (nothing changed). True after the join: c's MA is absorbed (tuples null, freed at the end
// of the pass) and out of the tree and the queue, x's MA holds the joined chain, ends and
// score, and of the four partner tables only x's producers and c's customers are left.
bool merge_MA_pair(list_MA* x, list_MA* c, avl_tree& tree, queue_MA& queue, feature& f);

// Score change of joining two MAs whose facing ends are d apart (d < 0: they overlap, and
// the overlap is paid twice at the best column score).
std::int64_t junction_penalty(std::int64_t d);

}  // namespace zelk
