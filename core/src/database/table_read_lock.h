#pragma once

// The table lock for a read of the table's state by a caller that keeps the
// table's handle for longer than it holds the lock (a transaction's kept
// staging target): the lock is all it takes, no reference to the handle's
// cell or counters of its own, so a call per row pays no reference counts.
// Taken and timed as lock_table takes it. A change of the state goes
// through a TableLockGuard, which copies it when a reader shares it.

#include <mutex>

#include "core/src/database/table_handle.h"

namespace rerazuder::core {

class TableReadLock {
public:
    // `handle` outlives the lock.
    explicit TableReadLock(const TableHandle& handle);
    TableReadLock(const TableReadLock&) = delete;
    TableReadLock& operator=(const TableReadLock&) = delete;

    const TableEngine& table() const { return *cell_.state; }

private:
    const TableLockCell& cell_;
    std::unique_lock<TableMutex> lock_;
};

}  // namespace rerazuder::core
