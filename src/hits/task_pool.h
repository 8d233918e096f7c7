// The pool of threads that run the pieces of one comparison (strand workers, extension jobs).
// A piece never decides anything by timing: results are committed in an order fixed by the
// data, so the bytes are the same for every thread count. With one thread there are no helpers
// and every piece runs on the thread that waits for it, in the order the pieces were given.
// Tasks are records owned by the caller; they must stay alive until their group is waited for.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/diag.h"

namespace zelk {

struct task_group;

struct task {
    void (*run)(task&) = nullptr;
    task_group* group = nullptr;
    task* next = nullptr;          // queue link, the pool's own
    message_sink* sink = nullptr;  // the giver's, set on the thread while the task runs
};

struct task_group {
    std::atomic<std::int64_t> pending{0};   // given and not yet finished
};

// The CPUs this process may run on: its affinity mask, capped by a cgroup CPU quota (v2
// cpu.max or v1 cfs_quota_us / cfs_period_us, rounded up) where one is set. At least 1.
std::int64_t available_cpus();

// Starts threads - 1 helper threads (threads >= 1), or `threads` when the caller will only
// coordinate (wait_counter) and so leaves its core to the pieces. Called once, before the
// first piece.
void start_task_pool(std::int64_t threads, bool caller_coordinates = false);
// The thread count of the run: 1 before start_task_pool.
std::int64_t task_pool_threads();

// Queues t (t.run set) in group g; some thread runs it later. An urgent task is taken before
// every task that is not (in the order given among urgent ones): others wait for it.
void submit_task(task_group& g, task& t, bool urgent = false);
// Queues t behind every task of submit_task: a helper takes it only when nothing else is
// queued, so that such work fills idle time; waiting for g runs it as usual.
void submit_background_task(task_group& g, task& t);
// Moves g's background tasks still queued behind the others in the ordinary order: once g is
// waited for, they are no longer idle work.
void hurry_tasks(task_group& g);
// Runs queued tasks of g on this thread until g has none pending (the others are running on
// helpers, which are waited for); meanwhile also those of `also`, when given, once g has none
// queued.
void wait_tasks(task_group& g, task_group* also = nullptr);
// Same, until `counter` reaches `target`: for pieces committed in order by whoever finishes.
void wait_tasks_until(task_group& g, const std::atomic<std::int64_t>& counter, std::int64_t target);
// Until `counter` reaches `target`, running nothing: a coordinating thread that must see each
// event at once. Needs helpers (start_task_pool with caller_coordinates).
void wait_counter(const std::atomic<std::int64_t>& counter, std::int64_t target);
// Wakes the waiters after a counter they may wait for moved inside a task (a task's end wakes
// them anyway).
void wake_waiters();

// CPU time of this thread in microseconds, less that of the tasks it ran while waiting inside
// another task (those count for their own work). Differences give a piece's own CPU time.
std::int64_t own_cpu_time();

}  // namespace zelk
