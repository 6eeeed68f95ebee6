#pragma once

// Eager deadlock detection: run under the lock manager's mutex whenever a
// request is queued, a wait ends or a lock is released.

#include "core/src/locks/lock_table.h"

namespace rerazuder::core {

// Breaks every wait-for cycle among the queued requests: per cycle the
// transaction with the largest id (the youngest of this open) loses its
// queued request and receives the Deadlock outcome naming the cycle's ids
// in path order, joined by " → ". Grants nothing and wakes nobody: the
// calling operation does both.
void detect_deadlocks(LockTable& table);

}  // namespace rerazuder::core
