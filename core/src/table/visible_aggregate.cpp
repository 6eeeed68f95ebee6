/*
 * Computes the aggregate in two stages: the visible, unexpired rows are first collected whole,
 * then folded under the conditions. Memory therefore grows with the visible rows, not with the
 * matching ones.
 */
#include "core/src/table/visible_aggregate.h"

#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/table/condition_sets.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

Result<AggregateValue> aggregate_visible_rows(const TableEngine& table, const ConditionResolver& resolver,
                                              const std::vector<QueryCondition>& conditions,
                                              std::optional<uint16_t> column_id, AggregateFunction function,
                                              const SnapshotStamp& at, const CancellationScope* scope) {
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    // The clock is read once, so all rows are judged for expiry at the same instant.
    auto rows = collect_visible_rows(table, at, unix_nanos_now(), scope);
    if (!rows) return fail(std::move(rows.error()));
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    // Resolved at the same read point as the rows, so both describe one snapshot; this step takes
    // no scope, hence the poll just before it.
    auto sets = resolve_scored_conditions(table, resolver, conditions, at);
    if (!sets) return fail(std::move(sets.error()));
    return aggregate_rows(*rows, conditions, *sets, column_id, function, table.schema, scope);
}

}  // namespace rerazuder::core
