/*
 * Wraps malloc, aligned_alloc and calloc so that a null result goes to alloc_failed, which does
 * not return; below 2 MiB the large variant hands over to the plain one.
 */
#include "base/memory.h"

#include <sys/mman.h>

#include "base/diag.h"

namespace zelk {

void* checked_malloc(std::size_t bytes, std::string_view object, std::string_view function) {
    // malloc(0) may return null without having failed, so an empty request asks for one byte.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) alloc_failed(object, function);
    return p;
}

void* checked_malloc_large(std::size_t bytes, std::string_view object, std::string_view function) {
    constexpr std::size_t huge = std::size_t{1} << 21;
    if (bytes < huge) return checked_malloc(bytes, object, function);
    // Rounds up to a whole multiple of the alignment: 2097153 bytes become 4194304, 2097152 stay
    // as they are.
    const std::size_t rounded = (bytes + huge - 1) & ~(huge - 1);
    void* p = std::aligned_alloc(huge, rounded);
    if (p == nullptr) alloc_failed(object, function);
    // Only a hint: without transparent huge pages the table works the same, more slowly.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void* checked_calloc(std::size_t count, std::size_t size, std::string_view object,
                     std::string_view function) {
    void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p == nullptr) alloc_failed(object, function);
    return p;
}

}  // namespace zelk
