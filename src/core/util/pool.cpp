#include "util/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace corvaxel {

namespace {

// The scheduler's library is not built with ThreadSanitizer, which therefore cannot see that the
// caller's writes happen before every body and every body before the caller goes on: say so.
struct ForkJoin {
#if defined(__SANITIZE_THREAD__)
    void fork() { __tsan_release(this); }
    void enter() { __tsan_acquire(this); }
    void leave() { __tsan_release(this); }
    void join() { __tsan_acquire(this); }
#else
    void fork() {}
    void enter() {}
    void leave() {}
    void join() {}
#endif
};

tbb::task_arena& arena() {
    // Never destroyed: worker threads must not be torn down during interpreter shutdown while a
    // late export may still be running on another thread.
    static tbb::task_arena* a = [] {
        auto* created = new tbb::task_arena(tbb::task_arena::automatic);
        created->initialize();
        return created;
    }();
    return *a;
}

}  // namespace

int pool_concurrency() { return arena().max_concurrency(); }

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    if (grain == 0) grain = 1;
    if (count <= grain) {
        body(0, count);
        return;
    }
    ForkJoin sync;
    auto loop = [&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              sync.enter();
                              body(r.begin(), r.end());
                              sync.leave();
                          },
                          tbb::simple_partitioner());
    };
    sync.fork();
    // Inside a pool task the loop simply nests; from outside it enters the arena.
    if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized)
        loop();
    else
        arena().execute(loop);
    sync.join();
}

}  // namespace corvaxel
