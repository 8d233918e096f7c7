// int_directtable: a 2-D table of int64 cells in one block: the row pointers first, then
// rows * cols cells; row i points at cells i*cols .. i*cols+cols-1 of the same block.
// Freeing the block (dropping the owned pointer) frees the whole table.
#pragma once

#include <cstdint>

#include "base/memory.h"

namespace zelk {

owned<std::int64_t*[]> int_directtable(std::int64_t rows, std::int64_t cols, std::int64_t init);

}  // namespace zelk
