// The filter's traceback done while the scan still runs: each batch of MAs committed to a
// feature's list is traced on the pool at low priority (statistics, entropy, mutual
// information, none of which reads a threshold). Once the scan ends, the filter only tests the
// scores against the final threshold, which the -O rule may have raised meanwhile: an MA that
// fails it is dropped and the messages of its traceback with it, as if it had never been traced.
#pragma once

#include <cstdint>
#include <vector>

#include "hits/worker.h"

namespace zelk {

// Starts following f's list (sets f.follow); data/chunkstart: the second file's letters and
// offsets. The list must be empty.
void follow_MA_list(feature& f, const std::uint8_t* data, const std::int64_t* chunkstart);
// Traces what was appended so far under the threshold as it is now, and waits for it.
void trace_followed(feature& f);
// After the scan, with f.follow set: clears it, and filters f's list as filter_MA_list would,
// messages and CPU time included. False, with the list untouched, when it is not the list
// that was followed (changed by other means meanwhile).
// With `list`, the filtered list is also left there as an array.
bool filter_followed(feature& f, std::vector<MA*>* list = nullptr);

}  // namespace zelk
