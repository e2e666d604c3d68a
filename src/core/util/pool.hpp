// The one process-wide worker pool. Every parallel loop of the module runs here; loops nest
// freely (bands inside frames, rows and pieces inside an encode). No thread is started anywhere
// else. The pool is created on first use and lives until the process ends.
#pragma once

#include <cstddef>
#include <functional>

namespace corvaxel {

// Number of threads the pool runs loops on.
int pool_concurrency();

// Calls body(begin, end) on disjoint sub-ranges covering [0, count), each at most `grain` long
// (and at least one element), in parallel on the pool. Returns when every call has returned.
// Exceptions thrown by a body propagate to the caller after the loop is cancelled.
void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace corvaxel
