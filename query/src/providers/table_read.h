#pragma once

// A table's state opened for one scan at a read point. The lock is taken
// (honouring the scope's cancellation and deadline) only while the read
// point is fixed and the state shared; the cursor then reads on its own,
// with its own pin of the epoch and holds on the runs it reads.

#include "core/src/database/database_core.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::providers {

// At the execution's read point, fixing it when this is the execution's
// first scan.
QueryResult<core::SnapshotCursor> open_table_for_execution(ExecutionReadPoint& execution,
                                                           const core::DatabaseCore& core,
                                                           const core::TableHandle& handle,
                                                           const core::CancellationScope* scope);

// At `at`, an epoch some holder keeps pinned (an execution, a historical
// provider).
QueryResult<core::SnapshotCursor> open_table_at(const core::DatabaseCore& core, const core::TableHandle& handle,
                                                const core::SnapshotStamp& at, const core::CancellationScope* scope);

}  // namespace rerazuder::query::providers
