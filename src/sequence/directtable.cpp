/*
 * Builds a table indexed as t[x][y] out of a single allocation, with each cell starting at the
 * caller's value.
 */
#include "sequence/directtable.h"

#include "base/memory.h"

namespace zelk {

owned<std::int64_t*[]> int_directtable(std::int64_t rows, std::int64_t cols, std::int64_t init) {
    // With 8-byte pointers, a 32 by 32 table takes 32 * 8 + 1024 * 8 = 8448 bytes.
    const std::size_t bytes = static_cast<std::size_t>(rows) * sizeof(std::int64_t*) +
                              static_cast<std::size_t>(rows * cols) * sizeof(std::int64_t);
    auto** row = static_cast<std::int64_t**>(checked_malloc(bytes, "itable", "int_directtable()"));
    auto* cells = reinterpret_cast<std::int64_t*>(row + rows);
    for (std::int64_t i = 0; i < rows * cols; ++i) cells[i] = init;
    for (std::int64_t i = 0; i < rows; ++i) row[i] = cells + i * cols;
    return owned<std::int64_t*[]>(row);
}

}  // namespace zelk
