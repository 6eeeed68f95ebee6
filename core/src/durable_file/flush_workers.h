#pragma once

// Helper threads beside a round of side-by-side flushes, started for the
// round and joined before it returns.

#include <cstddef>
#include <functional>

namespace rerazuder::core {

// Runs `work` on the calling thread and on up to `helpers` helper threads
// at once, and returns when every run of it has ended. `work` takes its
// share of a round itself (each run pulls the next item until none is
// left), so a helper that starts late finds nothing; the calling thread
// alone finishes a round when no helper thread can be started.
void run_beside_flush_workers(std::size_t helpers, const std::function<void()>& work);

}  // namespace rerazuder::core
