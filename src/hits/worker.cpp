/*
 * Builds one worker's record in stages and stores its pointer in the caller's slot only after its
 * tables are allocated.
 */
#include "hits/worker.h"

#include <new>

#include "base/memory.h"
#include "sequence/directtable.h"

namespace zelk {

void InitFeature(feature*& slot) {
    void* block = checked_malloc(sizeof(feature), "feature", "InitFeature()");
    // The malloc'ed block holds no object yet: constructing one gives the owned pointers a valid
    // state before reset() touches them.
    feature* f = new (block) feature{};
    initialise_aligment(band_buffer_cells, *f);
    CreateCountMA(*f);
    f->triplet_pairs = int_directtable(64, 64, 0);
    slot = f;
}

void initialise_aligment(std::int64_t n, feature& f) {
    f.buffer01.reset(static_cast<std::int64_t*>(checked_malloc(
        static_cast<std::size_t>(n) * sizeof(std::int64_t), "feature->buffer01",
        "initialise_aligment()")));
}

void CreateCountMA(feature& f) {
    f.TUcount.reset(static_cast<std::int64_t*>(
        checked_calloc(64, sizeof(std::int64_t), "f->TUcount", "CreateCountMA()")));
}

}  // namespace zelk
