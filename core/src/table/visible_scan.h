#pragma once

// The merged read of every row a reader sees: the memtable, the mutable run
// and the sorted runs streamed side by side in ascending row id, each row id
// resolved by the one visibility rule. Of equally new versions the earlier
// store wins: the memtable, then the mutable run, then the runs in
// `run_refs` order. Deleted and TTL-expired rows are left out.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Takes each visible row by value; the first error stops the scan.
using VisibleRowVisitor = std::function<Result<void>(Row)>;

// `now`: wall-clock nanoseconds since the Unix epoch for the TTL test.
Result<void> scan_visible_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                               const CancellationScope* scope, const VisibleRowVisitor& visit);

Result<std::vector<Row>> collect_visible_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                              const CancellationScope* scope = nullptr);

// collect_visible_rows at the current wall-clock time.
Result<std::vector<Row>> collect_visible_rows_now(const TableEngine& table, const SnapshotStamp& at);

// Polls the scope on the first item and every 256th after it.
Result<void> cancellation_status(const CancellationScope* scope, uint64_t item);

}  // namespace rerazuder::core
