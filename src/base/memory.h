// Memory of the program: allocations that never return null (a failure is reported through
// diag and ends the run), the huge-page policy of the big random-access tables, and owned<>,
// the RAII handle of a malloc'd table. Every block here is freed with std::free.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace zelk {

// malloc that never returns null: a failure is reported with alloc_failed(object, function).
void* checked_malloc(std::size_t bytes, std::string_view object, std::string_view function);
// For the big tables read at random (the key index, the diagonal slots): 2 MiB aligned and
// offered to the kernel as huge pages, so a random access costs no page walk of its own.
// Freed with std::free like the others.
void* checked_malloc_large(std::size_t bytes, std::string_view object, std::string_view function);
void* checked_calloc(std::size_t count, std::size_t size, std::string_view object,
                     std::string_view function);

struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using owned = std::unique_ptr<T, free_deleter>;

}  // namespace zelk
