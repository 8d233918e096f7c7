// The bounds of libFuzzer's inline 8-bit coverage counters, for a harness that runs its input in
// a forked child and copies the child's counters back. Null when the binary has none.
#pragma once

#include <cstdint>

std::uint8_t* coverage_counters_begin();
std::uint8_t* coverage_counters_end();
