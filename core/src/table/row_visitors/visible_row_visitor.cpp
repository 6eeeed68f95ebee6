/*
 * Wraps the visible-row scan so that a visitor's typed failure survives a scan that only carries
 * core errors. visit_visible_rows stores the failure in the context and stops the scan with a
 * generic error; visitor_outcome must then be given the same context to turn the pair back into
 * one result.
 */
#include "core/src/table/row_visitors/visible_row_visitor.h"

#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/saturating.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

// When the low 8 bits of `rows_seen` are zero: notifies the observer and
// runs the query checkpoint; otherwise nothing.
std::optional<QueryInterruption> check_query_interrupt(SqlExecutionObserver* observer, RunningQuery& query,
                                                       uint64_t rows_seen) {
    if ((rows_seen & 0xFF) != 0) return std::nullopt;
    if (observer != nullptr) observer->notify(kInterruptCheckEvent);
    return query.checkpoint();
}

}  // namespace

Result<void> visit_visible_rows(const TableEngine& table, const SnapshotStamp& at, const CancellationScope* scope,
                                VisibleRowVisitorContext& context, const VisitorStep& step) {
    return scan_visible_rows(table, at, unix_nanos_now(), scope, [&](const Row& row) -> Result<void> {
        // Runs before the row is counted, so the first row sees a count of 0 and is checked; the
        // next checks fall on rows 257 and 513. An interrupted row never reaches the step.
        if (auto interruption = check_query_interrupt(context.observer, context.query, context.rows_seen)) {
            context.error = QueryError::interrupted(std::move(*interruption));
            return fail(Error::cancelled());
        }
        context.rows_seen = saturating_add_u64(context.rows_seen, 1);
        if (auto done = step(row); !done) {
            context.error = std::move(done.error());
            return fail(Error::other("visible-row callback failed"));
        }
        return {};
    });
}

QueryResult<void> visitor_outcome(VisibleRowVisitorContext& context, const Result<void>& scanned) {
    if (context.error) return fail(*context.error);
    if (scanned) return {};
    // With the slot empty, the failure came from the scan itself and not from the step, so the
    // query is asked whether an interruption explains it.
    if (auto interruption = context.query.checkpoint()) return fail(QueryError::interrupted(std::move(*interruption)));
    return fail(QueryError::core(scanned.error()));
}

}  // namespace rerazuder::core
