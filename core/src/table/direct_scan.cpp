#include "core/src/table/direct_scan.h"

#include <utility>

#include "core/src/table/conditions.h"
#include "core/src/table/multi_run_cursor.h"
#include "core/src/table/single_run_cursor.h"

namespace rerazuder::core {

Result<std::optional<std::unique_ptr<ScanCursor>>> scan_batches_direct(const TableEngine& table,
                                                                      const ConditionResolver& resolver,
                                                                      const SnapshotStamp& at,
                                                                      std::vector<ProjectedColumn> projection,
                                                                      const std::vector<QueryCondition>& conditions) {
    using Answer = std::optional<std::unique_ptr<ScanCursor>>;
    if (table.counters().ttl || (!conditions.empty() && !table.changes().indexes_ready) || table.files().run_refs.empty()) return Answer();
    std::optional<RowIdSet> candidates;
    if (!conditions.empty()) {
        auto resolved = resolve_all_conditions(table, resolver, conditions, at, nullptr);
        if (!resolved) return fail(std::move(resolved.error()));
        candidates = std::move(*resolved);
    }
    if (table.files().run_refs.size() == 1) {
        auto single = open_single_run_cursor(table, at, std::move(projection), candidates);
        if (!single) return fail(std::move(single.error()));
        if (!*single) return Answer();
        return Answer(std::move(**single));
    }
    auto multi = open_multi_run_cursor(table, at, std::move(projection), candidates);
    if (!multi) return fail(std::move(multi.error()));
    if (!*multi) return Answer();
    return Answer(std::move(**multi));
}

}  // namespace rerazuder::core
