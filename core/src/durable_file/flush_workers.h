#pragma once

// Threads that stay parked between rounds of side-by-side flushes: a
// creation runs a dozen short rounds, and starting a thread for each one
// cost more than some of the flushes it ran.

#include <cstddef>
#include <functional>

namespace rerazuder::core {

// Runs `work` on the calling thread and on up to `helpers` parked threads
// at once, and returns when every run of it that started has ended. `work`
// takes its share of a round itself (each run pulls the next item until
// none is left), so a helper that starts late finds nothing and a helper
// that never started is not waited for: the calling thread alone finishes
// a round when no helper can be had.
void run_beside_flush_workers(std::size_t helpers, const std::function<void()>& work);

}  // namespace rerazuder::core
