// Making the faulted runs in worker processes of a few threads each: a process that forks a
// child for every run cannot share its memory with many threads, or each fork stalls them all.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "tests/sweep/summary.h"

namespace sweep {

// Makes run(i) for every i below `count` in `processes` processes forked from this one, each with
// `threads` threads that call `thread_start` first; gives the records in the order of i, their
// task and known fault left for the caller. `progress` is called here with the number done so
// far. A run whose worker ended before it sent the run back is a record with a broken rule.
std::vector<Record> run_in_workers(std::size_t count, int processes, int threads,
                                   const std::function<Record(std::size_t)>& run,
                                   const std::function<void()>& thread_start,
                                   const std::function<void(std::size_t)>& progress);

}  // namespace sweep
