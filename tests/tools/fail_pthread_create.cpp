// Preloaded into zelk by tests/e2e/thread_failure.sh: the Nth call of pthread_create
// (ZELK_FAIL_THREAD=N, counted from 1 over the whole process) fails with EAGAIN, as under a
// thread limit, and every other call goes to the real one.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long fail_at() {
    const char* v = std::getenv("ZELK_FAIL_THREAD");
    return v == nullptr ? 0 : std::atol(v);
}

std::atomic<long> calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    static const create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    static const long target = fail_at();
    if (calls.fetch_add(1, std::memory_order_relaxed) + 1 == target) return EAGAIN;
    return real(thread, attr, start, arg);
}
