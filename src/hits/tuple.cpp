#include "hits/tuple.h"

#include <cstdlib>
#include <new>

#include "driver/diag.h"

namespace zelk {

tuple* CreateTuple(std::int64_t pos, std::int64_t diag, std::int64_t size) {
    void* block = checked_malloc(sizeof(tuple), "__tuple_tmp__", "CreateTuple()");
    tuple* t = new (block) tuple{};
    t->pos.store(pos, std::memory_order_relaxed);
    t->diag = diag;
    t->size.store(size, std::memory_order_relaxed);
    return t;
}

tuple_list* CreateTupleList() {
    void* block = checked_malloc(sizeof(tuple_list), "_tl_tmp", "CreateTupleList()");
    return new (block) tuple_list{};
}

void free_tuple(tuple* t) {
    t->~tuple();
    std::free(t);
}

void free_tuple_list_node(tuple_list* l) {
    l->~tuple_list();
    std::free(l);
}

}  // namespace zelk
