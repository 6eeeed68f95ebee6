#pragma once

// The protocol every SQL-layer visitor of the visible-row scan follows: an
// interruption check on the first row and every 256th after it, a count of
// the rows seen, and the visitor's own failure kept in the statement's error
// slot while the scan is handed a plain stop signal.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/table/row_visitors/query_error.h"
#include "core/src/table/row_visitors/sql_query_progress.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

// Owned by the calling statement for one scan.
struct VisibleRowVisitorContext {
    VisibleRowVisitorContext(SqlExecutionObserver* observer, RunningQuery& query) : observer(observer), query(query) {}

    SqlExecutionObserver* observer;  // none: nobody is notified
    RunningQuery& query;
    uint64_t rows_seen = 0;
    // The SQL-layer failure that stopped the scan; it outranks the scan's
    // own result.
    std::optional<QueryError> error;
};

// A visitor's work on one row, seen for the length of the call (the scan's
// contract, visible_scan.h): a step that keeps the row copies it.
using VisitorStep = std::function<QueryResult<void>(const Row&)>;

// The visible-row scan at `at`, TTL judged at the current wall-clock time,
// with `step` under the protocol. An interruption goes to the error slot
// and the scan gets Cancelled; a failed step goes to the slot and the scan
// gets Other "visible-row callback failed".
Result<void> visit_visible_rows(const TableEngine& table, const SnapshotStamp& at, const CancellationScope* scope,
                                VisibleRowVisitorContext& context, const VisitorStep& step);

// The statement's outcome of one pass: the error slot first; else a failed
// scan reports the query's own interruption when the checkpoint, run once
// more, finds one, and the scan's error as Core otherwise.
QueryResult<void> visitor_outcome(VisibleRowVisitorContext& context, const Result<void>& scanned);

}  // namespace rerazuder::core
