#include "post/filter.h"

namespace zelk {

// Placeholder until the filtering stage lands: keeps every MA.
void filter_MA_list(feature&, const std::uint8_t*, const std::uint8_t*, const std::int64_t*) {}

}  // namespace zelk
