#include "hits/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace zelk {
namespace {

struct counting_task {
    task t;
    std::vector<int>* order = nullptr;
    int id = 0;
};

void record(task& t) {
    auto& c = reinterpret_cast<counting_task&>(t);
    c.order->push_back(c.id);
}

// Before start_task_pool there are no helpers: the waiting thread runs its group's pieces
// itself, in the order they were given, and leaves the other group's alone.
TEST(TaskPool, OneThreadRunsItsGroupInOrder) {
    ASSERT_EQ(task_pool_threads(), 1);
    std::vector<int> mine, other;
    task_group g, h;
    counting_task a[4], b[2];
    for (int k = 0; k < 4; ++k) {
        a[k].t.run = record;
        a[k].order = &mine;
        a[k].id = k;
        submit_task(g, a[k].t);
        if (k < 2) {
            b[k].t.run = record;
            b[k].order = &other;
            b[k].id = k;
            submit_task(h, b[k].t);
        }
    }
    wait_tasks(g);
    EXPECT_EQ(mine, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(other.empty());
    wait_tasks(h);
    EXPECT_EQ(other, (std::vector<int>{0, 1}));
}

// Urgent pieces go before the others, in the order given among themselves.
TEST(TaskPool, UrgentTasksGoFirst) {
    std::vector<int> order;
    task_group g;
    counting_task a[5];
    const bool urgent[5] = {false, true, false, true, true};
    for (int k = 0; k < 5; ++k) {
        a[k].t.run = record;
        a[k].order = &order;
        a[k].id = k;
        submit_task(g, a[k].t, urgent[k]);
    }
    wait_tasks(g);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 0, 2}));
}

struct meeting_task {
    task t;
    std::atomic<int>* arrived = nullptr;
    std::atomic<int>* met = nullptr;
    std::atomic<std::int64_t>* done = nullptr;
};

// Each waits, for at most a minute, until the other has started too.
void meet(task& t) {
    auto& m = reinterpret_cast<meeting_task&>(t);
    m.arrived->fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (m.arrived->load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (m.arrived->load() >= 2) m.met->fetch_add(1);
    m.done->fetch_add(1);
    wake_waiters();
}

// Two long pieces under a pool of two threads whose caller only coordinates: 0 when they ran
// at once.
int meet_under_two_threads() {
    start_task_pool(2, true);
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    std::atomic<std::int64_t> done{0};
    task_group g;
    meeting_task a[2];
    for (meeting_task& m : a) {
        m.t.run = meet;
        m.arrived = &arrived;
        m.met = &met;
        m.done = &done;
        submit_task(g, m.t);
    }
    wait_counter(done, 2);
    wait_tasks(g);
    return met.load() == 2 ? 0 : 1;
}

// A coordinating caller leaves its core to the pieces. In a child process, since the pool
// starts once per process.
TEST(TaskPool, CoordinatingCallerLeavesBothThreadsToThePieces) {
    EXPECT_EXIT(std::exit(meet_under_two_threads()), ::testing::ExitedWithCode(0), "");
}

TEST(TaskPool, CpuCountIsPositive) { EXPECT_GE(available_cpus(), 1); }

}  // namespace
}  // namespace zelk
