// tuple: an ungapped run of seed hits on one diagonal; tuple list: a chain of tuples on nearby
// diagonals. A tuple covers right positions [pos - size, pos) and left positions ending at
// pos - diag + left_offset. Tuples belong to their list until an MA takes them.
// The scan grows tuples and appends to chains while the extension sub-thread reads them to
// tell finished chains from active ones, so those fields are atomic (relaxed is enough: the
// sub-thread only decides on chains whose last hit is far behind the scan).
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk {

struct tuple {
    std::atomic<tuple*> next{nullptr};
    std::atomic<std::int64_t> pos{0};    // right end, exclusive
    std::int64_t diag = 0;               // right end - left end (+ left_offset in a tuple list)
    std::atomic<std::int64_t> size{0};
};

struct tuple_list {
    std::atomic<tuple_list*> next{nullptr};
    tuple* head = nullptr;
};

// Born here, freed by free_tuple / free_tuple_list_node only.
tuple* CreateTuple(std::int64_t pos, std::int64_t diag, std::int64_t size);
tuple_list* CreateTupleList();
void free_tuple(tuple* t);
void free_tuple_list_node(tuple_list* l);

}  // namespace zelk
