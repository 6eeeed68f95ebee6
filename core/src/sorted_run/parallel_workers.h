#pragma once

// The run writer spreads a run's pages over the parallel scheduler's worker
// threads. A process forked while one of them holds the scheduler's lock
// leaves a child that waits for that worker forever at its first parallel
// run write, since the worker does not exist in it.

#include <unistd.h>

#include <new>

#include <oneapi/tbb/global_control.h>

namespace rerazuder::core {

// Forks once the scheduler's workers have ended; the scheduler starts them
// again at its next use, in parent and child alike.
inline pid_t fork_without_workers() {
    tbb::task_scheduler_handle scheduler{tbb::attach{}};
    (void)tbb::finalize(scheduler, std::nothrow);
    return ::fork();
}

}  // namespace rerazuder::core
