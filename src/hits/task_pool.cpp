#include "hits/task_pool.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"

namespace zelk {

namespace {

struct pool_state {
    std::mutex lock;
    std::condition_variable wake;   // waiters for a group: a task of theirs, or one finished
    std::condition_variable work;   // idle helpers: any task
    task* head = nullptr;          // urgent tasks first, then the others
    task* tail = nullptr;
    task* urgent_tail = nullptr;   // the last urgent task, or null
    task* idle_head = nullptr;     // background tasks, taken when nothing above is queued
    task* idle_tail = nullptr;
    bool stopping = false;
    std::int64_t threads = 1;
    std::vector<pthread_t> helpers;
};

// Never destroyed: a helper may still wait on it while the process ends.
pool_state& pool() {
    static pool_state* p = new pool_state;
    return *p;
}

thread_local int task_depth = 0;
thread_local std::int64_t nested_cpu = 0;

std::int64_t thread_cpu_micros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Unlinks the first queued task (of g only, when g is given). Called under the lock.
task* take_task(pool_state& p, const task_group* g) {
    task* before = nullptr;
    for (task* t = p.head; t != nullptr; before = t, t = t->next) {
        if (g != nullptr && t->group != g) continue;
        if (before == nullptr) p.head = t->next;
        else before->next = t->next;
        if (p.tail == t) p.tail = before;
        if (p.urgent_tail == t) p.urgent_tail = before;
        t->next = nullptr;
        return t;
    }
    before = nullptr;
    for (task* t = p.idle_head; t != nullptr; before = t, t = t->next) {
        if (g != nullptr && t->group != g) continue;
        if (before == nullptr) p.idle_head = t->next;
        else before->next = t->next;
        if (p.idle_tail == t) p.idle_tail = before;
        t->next = nullptr;
        return t;
    }
    return nullptr;
}

void run_task(pool_state& p, task& t) {
    task_group& g = *t.group;
    ++task_depth;
    message_sink* const sink_was = std::exchange(gp_message_sink, t.sink);
    if (task_depth > 1) {
        const std::int64_t t0 = thread_cpu_micros();
        t.run(t);
        nested_cpu += thread_cpu_micros() - t0;
    } else {
        t.run(t);
    }
    gp_message_sink = sink_was;
    --task_depth;
    // The decrement is under the lock, so a waiter that found work pending is always woken.
    // Idle helpers wait for tasks only: a task's end does not concern them.
    std::lock_guard<std::mutex> hold(p.lock);
    g.pending.fetch_sub(1, std::memory_order_acq_rel);
    p.wake.notify_all();
}

void* helper_main(void*) {
    pool_state& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        if (p.stopping) return nullptr;
        task* t = take_task(p, nullptr);
        if (t == nullptr) {
            p.work.wait(hold);
            continue;
        }
        hold.unlock();
        run_task(p, *t);
        hold.lock();
    }
}

// Runs the tasks that take(p) picks, under the lock, until done().
template <class Done, class Take>
void help_picking(Done done, Take take) {
    // Most waits of a short chunk find nothing to wait for: the lock every thread shares is
    // left alone then.
    if (done()) return;
    pool_state& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    while (!done()) {
        task* t = take(p);
        if (t == nullptr) {
            p.wake.wait(hold);
            continue;
        }
        hold.unlock();
        run_task(p, *t);
        hold.lock();
    }
}

template <class Done>
void help_until(task_group& g, Done done, task_group* also = nullptr) {
    help_picking(done, [&](pool_state& p) {
        task* t = take_task(p, &g);
        return t == nullptr && also != nullptr ? take_task(p, also) : t;
    });
}

// "max" or "<quota> <period>" (v2), or the two v1 numbers; 0 when no quota applies.
std::int64_t quota_cpus(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    return (quota + period - 1) / period;
}

std::int64_t cgroup_cpus() {
    // v2: the process's own cgroup first, then the root of the mount (a container's view).
    std::string rel;
    {
        std::ifstream in("/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("0::", 0) == 0) rel = line.substr(3);
    }
    std::int64_t best = 0;
    const auto consider = [&](std::int64_t n) {
        if (n > 0 && (best == 0 || n < best)) best = n;
    };
    for (const std::string& dir : {"/sys/fs/cgroup" + rel, std::string("/sys/fs/cgroup")}) {
        std::ifstream in(dir + "/cpu.max");
        std::string quota;
        std::int64_t period = 0;
        if (in >> quota >> period && quota != "max") consider(quota_cpus(std::atoll(quota.c_str()), period));
    }
    for (const char* dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        std::ifstream q(std::string(dir) + "/cpu.cfs_quota_us"), per(std::string(dir) + "/cpu.cfs_period_us");
        std::int64_t quota = 0, period = 0;
        if (q >> quota && per >> period) consider(quota_cpus(quota, period));
    }
    return best;
}

}  // namespace

std::int64_t available_cpus() {
    std::int64_t n = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    const std::int64_t q = cgroup_cpus();
    if (q > 0 && q < n) n = q;
    return n < 1 ? 1 : n;
}

void start_task_pool(std::int64_t threads, bool caller_coordinates) {
    pool_state& p = pool();
    p.threads = threads < 1 ? 1 : threads;
    const std::int64_t helpers = p.threads > 1 && caller_coordinates ? p.threads : p.threads - 1;
    for (std::int64_t k = 0; k < helpers; ++k) {
        pthread_t id{};
        if (pthread_create(&id, nullptr, helper_main, nullptr) != 0)
            thread_failed();
        p.helpers.push_back(id);
    }
}

std::int64_t task_pool_threads() { return pool().threads; }

namespace {

enum class task_place { ordinary, urgent, background };

void queue_task(task_group& g, task& t, task_place place) {
    pool_state& p = pool();
    t.group = &g;
    t.next = nullptr;
    t.sink = gp_message_sink;
    g.pending.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(p.lock);
    if (place == task_place::background) {
        if (p.idle_tail != nullptr) p.idle_tail->next = &t;
        else p.idle_head = &t;
        p.idle_tail = &t;
    } else if (place == task_place::urgent) {
        task*& link = p.urgent_tail != nullptr ? p.urgent_tail->next : p.head;
        t.next = link;
        link = &t;
        if (p.tail == p.urgent_tail) p.tail = &t;
        p.urgent_tail = &t;
    } else {
        if (p.tail != nullptr) p.tail->next = &t;
        else p.head = &t;
        p.tail = &t;
    }
    // Any helper can run it, so one is woken (a busy one looks again when its task ends); the
    // waiters of every group, as it may be theirs.
    p.work.notify_one();
    p.wake.notify_all();
}

}  // namespace

void submit_task(task_group& g, task& t, bool urgent) {
    queue_task(g, t, urgent ? task_place::urgent : task_place::ordinary);
}

void submit_background_task(task_group& g, task& t) { queue_task(g, t, task_place::background); }

void hurry_tasks(task_group& g) {
    pool_state& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    task* before = nullptr;
    for (task* t = p.idle_head; t != nullptr;) {
        task* const next = t->next;
        if (t->group != &g) {
            before = t;
            t = next;
            continue;
        }
        if (before == nullptr) p.idle_head = next;
        else before->next = next;
        if (p.idle_tail == t) p.idle_tail = before;
        t->next = nullptr;
        if (p.tail != nullptr) p.tail->next = t;
        else p.head = t;
        p.tail = t;
        t = next;
    }
    p.work.notify_all();
}

void wait_tasks(task_group& g, task_group* also) {
    help_until(g, [&] { return g.pending.load(std::memory_order_acquire) == 0; }, also);
}

void wait_tasks_until(task_group& g, const std::atomic<std::int64_t>& counter, std::int64_t target) {
    help_until(g, [&] { return counter.load(std::memory_order_acquire) >= target; });
}

void wait_counter(const std::atomic<std::int64_t>& counter, std::int64_t target) {
    help_picking([&] { return counter.load(std::memory_order_acquire) >= target; },
                 [](pool_state&) -> task* { return nullptr; });
}

void wake_waiters() {
    pool_state& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    p.wake.notify_all();
}

std::int64_t own_cpu_time() { return thread_cpu_micros() - nested_cpu; }

}  // namespace zelk
