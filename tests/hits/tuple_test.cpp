#include "hits/tuple.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <set>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// More tuples than one pool block holds, so that names cross blocks.
constexpr std::int64_t many = 3 * tuple_pool::per_block / 2;

std::vector<tuple*> make_tuples(std::int64_t n) {
    std::vector<tuple*> made;
    for (std::int64_t k = 0; k < n; ++k) made.push_back(CreateTuple(k, 2 * k, 3));
    return made;
}

void* make_and_keep(void* out) {
    *static_cast<std::vector<tuple*>*>(out) = make_tuples(many);
    return nullptr;
}

TEST(TuplePool, NamesFindTheirTuplesAcrossBlocksAndThreads) {
    std::vector<tuple*> other;
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, make_and_keep, &other), 0);
    std::vector<tuple*> mine = make_tuples(many);
    pthread_join(thread, nullptr);

    std::set<std::uint32_t> names;
    for (const auto* made : {&mine, &other})
        for (tuple* t : *made) {
            const std::uint32_t id = tuple_id(t);
            ASSERT_EQ(tuple_at(id), t);
            names.insert(id);
        }
    EXPECT_EQ(names.size(), 2 * static_cast<std::size_t>(many));
    EXPECT_EQ(mine[1000]->pos.load(), 1000);
    EXPECT_EQ(other[1000]->diag, 2000);

    // Freed tuples come back under their old names, initialised afresh.
    for (tuple* t : mine) free_tuple(t);
    for (tuple* t : other) free_tuple(t);
    const std::vector<tuple*> again = make_tuples(many);
    for (tuple* t : again) {
        EXPECT_EQ(names.count(tuple_id(t)), 1u);
        EXPECT_EQ(t->next.load(), nullptr);
    }
    for (tuple* t : again) free_tuple(t);
}

std::int64_t pool_blocks() {
    std::int64_t b = 0;
    while (b < tuple_pool::max_blocks && tuple_pool::blocks[b].load() != nullptr) ++b;
    return b;
}

// The slice a tuple was cut from (block, slice in the block), and the cells after it in there.
std::pair<std::int64_t, std::int64_t> slice_of(const tuple* t) {
    const std::int64_t id = tuple_id(t);
    return {id / tuple_pool::per_block, (id % tuple_pool::per_block - 1) / tuple_pool::slice_cells};
}
std::int64_t uncut(const tuple* t) {
    const std::int64_t in_block = tuple_id(t) % tuple_pool::per_block;
    const std::int64_t end = std::min<std::int64_t>(
        tuple_pool::per_block, 1 + (slice_of(t).second + 1) * tuple_pool::slice_cells);
    return end - 1 - in_block;
}

// A stock handed to a thread that cuts a slice of its own brings the uncut rest of its slice:
// both slices are used up before a new one is cut.
TEST(TuplePool, AHandedOverSliceIsUsedUpBeforeANewOne) {
    tuple_stock theirs;
    std::vector<tuple*> their_made;
    std::thread([&] {
        their_made = make_tuples(10);
        theirs = take_tuple_stock();
    }).join();
    std::thread([&] {
        std::vector<tuple*> mine = make_tuples(10);
        ASSERT_NE(slice_of(mine[0]), slice_of(their_made[0]));
        const std::int64_t rest = uncut(mine.back()) + uncut(their_made.back());
        give_tuple_stock(theirs);
        std::vector<tuple*> more = make_tuples(rest);
        std::set<std::uint32_t> names;
        for (const auto* made : {&mine, &their_made, &more})
            for (const tuple* t : *made) names.insert(tuple_id(t));
        EXPECT_EQ(names.size(), static_cast<std::size_t>(20 + rest));
        for (const tuple* t : more)
            ASSERT_TRUE(slice_of(t) == slice_of(mine[0]) || slice_of(t) == slice_of(their_made[0]));
        const tuple* next = CreateTuple(0, 0, 0);
        EXPECT_NE(slice_of(next), slice_of(mine[0]));
        EXPECT_NE(slice_of(next), slice_of(their_made[0]));
    }).join();
}

// Pool threads that each make a few tuples share the block being cut: a block is a huge page,
// resident once touched, so one a thread would multiply the pool by the thread count.
TEST(TuplePool, ThreadsMakingFewTuplesShareABlock) {
    constexpr int threads = 8;
    const std::int64_t before = pool_blocks();
    std::vector<tuple_stock> stocks(threads);
    std::vector<std::thread> running;
    for (int k = 0; k < threads; ++k)
        running.emplace_back([&, k] {
            for (tuple* t : make_tuples(3)) free_tuple(t);
            stocks[static_cast<std::size_t>(k)] = take_tuple_stock();
        });
    for (std::thread& t : running) t.join();
    EXPECT_LE(pool_blocks() - before, 1);
    for (const tuple_stock& s : stocks) give_tuple_stock(s);
}

}  // namespace
}  // namespace zelk
