#include "core/src/table/single_run_shortcuts.h"

#include <utility>

#include "core/src/sorted_run/run_format.h"
#include "core/src/table/condition_sets.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

bool reads_from_single_run(const TableEngine& table) {
    return !table.ttl && in_memory_version_count(table) == 0 && table.run_refs.size() == 1;
}

RowIdBitmap single_run_condition_bitmap(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at) {
    RowIdBitmap out;
    if (table.run_refs.size() != 1 || in_memory_version_count(table) != 0) return out;
    // With nothing in memory the table's candidates are the run's.
    auto candidates = resolve_all_conditions(table, resolver, conditions, at, nullptr);
    if (!candidates) return out;
    for (uint64_t id : std::move(*candidates).to_sorted_vec()) out.add(id);
    return out;
}

bool single_run_has_unique_row_ids(const TableEngine& table) {
    if (table.ttl || table.run_refs.size() != 1) return false;
    auto run = kept_table_run(table, table.run_refs.front().run_id);
    return run && ((*run)->header().flags & kRunFlagUniqueRowIds) != 0;
}

}  // namespace rerazuder::core
