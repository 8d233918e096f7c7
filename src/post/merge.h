// Merging of a retired MA with its mutual best continuation: junction search between the two
// tuple chains, splicing, the joined score, and the hand-over of the partner tables to a new
// tree element of the earlier MA, which is then open again in the pass.
#pragma once

#include "post/group.h"

namespace zelk {

// x: the earlier MA's element, already out of the tree and the queue; c: first in x's
// customer table, with x first in its producer table. False when no junction exists
// (nothing changed); true after the merge, when x and c are freed and c's MA is absorbed
// (tuples null, freed at the end of the pass).
bool merge_MA_pair(list_MA* x, list_MA* c, group_state& g, feature& f);

}  // namespace zelk
