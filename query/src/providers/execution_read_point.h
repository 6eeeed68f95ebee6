#pragma once

// One read point per execution: the first scan of a database pins its
// visible epoch, and every later scan of that execution reads there, so a
// join or a subquery never sees half of a commit that landed in between.
// The pin lives as long as the execution keeps this object; each table read
// takes its own pin of the same epoch and holds the runs it reads.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/database/database_core.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"

namespace rerazuder::query::providers {

class ExecutionReadPoint {
public:
    ExecutionReadPoint() = default;
    ExecutionReadPoint(const ExecutionReadPoint&) = delete;
    ExecutionReadPoint& operator=(const ExecutionReadPoint&) = delete;

    // The execution's read point of `core`'s tables, pinning the visible
    // epoch on first use (begin_snapshot's refusal when it has no recorded
    // commit timestamp).
    core::Result<core::ReadPoint> read_point(const core::DatabaseCore& core);
    // Already pinned for `core`, without pinning.
    std::optional<core::ReadPoint> pinned(const core::DatabaseCore& core) const;

    // The table's state as it stands, read at the execution's read point:
    // the lock is taken (honouring the scope's cancellation and deadline)
    // only while the read point is fixed and the state shared.
    core::Result<core::SnapshotCursor> open_table(const core::DatabaseCore& core, const core::TableHandle& handle,
                                                  const core::CancellationScope* scope);

private:
    core::Result<core::ReadPoint> read_point_locked(const core::DatabaseCore& core);

    mutable std::mutex mu_;
    std::vector<std::pair<const core::DatabaseCore*, core::SnapshotPin>> pins_;
};

// The table's state as it stands, read at `at`, an epoch some holder keeps
// pinned (an execution, a historical provider); the cursor takes its own pin
// of it and holds the runs it reads.
core::Result<core::SnapshotCursor> open_table_at(const core::DatabaseCore& core, const core::TableHandle& handle,
                                                 const core::ReadPoint& at, const core::CancellationScope* scope);

}  // namespace rerazuder::query::providers
