#include "hits/task_pool.h"

#include <gtest/gtest.h>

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

TEST(TaskPool, CpuCountIsPositive) { EXPECT_GE(available_cpus(), 1); }

}  // namespace
}  // namespace zelk
