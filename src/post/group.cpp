#include "post/group.h"

namespace zelk {

// Placeholder until the grouping stage lands: no MA is linked.
void group_MA_list(feature&) {}

}  // namespace zelk
