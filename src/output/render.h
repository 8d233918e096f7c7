// The -d 1 picture of an alignment: 80-column blocks of the two rows with their rulers,
// labels and marks, written to the output stream.
#pragma once

#include <cstdint>

#include "hits/ma.h"

namespace zelk {

// left: the first-file chunk (its reverse complement when a.reverse) from its start;
// right: the second-file chunk from its start.
void display_MA(const std::uint8_t* left, const std::uint8_t* right, const MA& a);

}  // namespace zelk
