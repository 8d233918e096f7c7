// The strand worker: the thread body that runs the whole per-strand pipeline of one chunk of
// the first file on its own feature record, and the six progress points whose words appear
// once each when both strands run.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "hits/worker.h"
#include "post/sort.h"

namespace zelk {

inline std::mutex progress_lock[6];
inline std::int32_t progress_count[6] = {};

// Thread body for pthread_create; `arg` is the worker's feature.
void* strand_worker(void* arg);
// Its two halves, one after the other on the same thread: the scan with extension, then
// filtering, grouping and sorting with their progress points; with `order`, the sorted list
// is also left there as an array.
void strand_scan(feature& f);
void strand_post(feature& f, std::vector<sorted_MA>* order = nullptr);
// Print point k (0..5): the word is written by the last of the -r workers to get there.
void progress_point(int k);

}  // namespace zelk
