// The grouping stage of a strand worker: links MAs that continue each other on nearby
// diagonals within growing windows and merges mutual best partners into one MA.
#pragma once

#include "seeds/feature.h"

namespace zelk {

// Called when the feature's MA list is not empty; -w 1 or less disables it.
void group_MA_list(feature& f);

}  // namespace zelk
