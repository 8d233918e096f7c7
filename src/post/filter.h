// The filtering stage of a strand worker: drops the MAs that do not beat the E-value score
// threshold, fills the statistics of the survivors and drops the low-complexity ones.
#pragma once

#include <cstdint>

#include "hits/ma.h"
#include "hits/worker.h"
#include "post/stats_traceback.h"

namespace zelk {

// left: the worker's left sequence; data/chunkstart: the second file's letters and offsets.
void filter_MA_list(feature& f, const std::uint8_t* left, const std::uint8_t* data,
                    const std::int64_t* chunkstart);
// True when the MA is to be dropped.
bool filter_MA(feature& f, MA& a, const std::uint8_t* left, const std::uint8_t* right);
// filter_MA past the score test, which is all of it that reads a threshold: the statistics,
// entropy and mutual information; true when the entropy drops the MA.
bool trace_MA(feature& f, MA& a, const std::uint8_t* left, const std::uint8_t* right);
double triplet_entropy(const std::int64_t counts[64]);
double triplet_mutual_info(std::int64_t* const* pairs);
// The same value from a listed table, which is left clear.
double triplet_mutual_info(pair_counts& pairs);

}  // namespace zelk
