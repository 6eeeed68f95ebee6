#include "core/src/recovery/counter_reconciliation.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/database/table_handle.h"
#include "core/src/table/row_counts.h"
#include "core/src/table/staged_row_values.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

Result<TableHandle> find_mounted(const MountedTables& tables, std::uint64_t table_id) {
    auto handle = tables.find(table_id);
    if (!handle) return fail(Error::other(fmt::format("mounted table {} vanished during recovery", table_id)));
    return std::move(*handle);
}

Result<void> install_counters(TableEngine& table, const RecomputedCounters& counters, std::uint64_t epoch) {
    std::optional<AutoIncrement> auto_increment;
    if (counters.auto_increment.state != AutoIncState::Absent) auto_increment = counters.auto_increment;
    return table.install_counters(counters.row_count, auto_increment,
                                  [epoch](const TableEngine& changed) { return write_table_manifest(changed, epoch); });
}

}  // namespace

Result<RecomputedCounters> recompute_table_counters(const TableEngine& table) {
    auto row_count = live_row_count(table);
    if (!row_count) return fail(std::move(row_count.error()));
    RecomputedCounters out;
    out.row_count = *row_count;
    if (table.keys().auto_increment.state == AutoIncState::Absent) {
        out.changed = out.row_count != table.counters().row_count;
        return out;
    }
    const std::uint16_t column_id = table.keys().auto_increment.column_id;
    auto highest = max_auto_increment_value(table, column_id);
    if (!highest) return fail(std::move(highest.error()));
    if (*highest == std::numeric_limits<std::int64_t>::max()) return fail(auto_increment_exhausted());
    const std::int64_t next = std::max({table.keys().auto_increment.next, *highest + 1, std::int64_t{1}});
    out.auto_increment = AutoIncrement{AutoIncState::Seeded, column_id, next};
    out.changed = out.row_count != table.counters().row_count || table.keys().auto_increment.state != AutoIncState::Seeded ||
                  table.keys().auto_increment.next != next;
    return out;
}

Result<void> reconcile_table_counters(const MountedTables& tables, std::uint64_t epoch,
                                      const std::set<std::uint64_t>* trusted) {
    std::vector<std::pair<std::uint64_t, RecomputedCounters>> recomputed;
    for (const std::uint64_t table_id : tables.table_ids()) {
        auto handle = find_mounted(tables, table_id);
        if (!handle) return fail(std::move(handle.error()));
        const TableLockGuard guard = lock_table(*handle);
        const AutoIncState counter = guard.table().keys().auto_increment.state;
        if (trusted != nullptr && trusted->contains(table_id) &&
            (counter == AutoIncState::Absent || counter == AutoIncState::Seeded)) {
            continue;
        }
        auto counters = recompute_table_counters(guard.table());
        if (!counters) return fail(std::move(counters.error()));
        recomputed.emplace_back(table_id, *counters);
    }
    for (const auto& [table_id, counters] : recomputed) {
        if (!counters.changed) continue;
        auto handle = find_mounted(tables, table_id);
        if (!handle) return fail(std::move(handle.error()));
        TableLockGuard guard = lock_table(*handle);
        if (auto installed = install_counters(table_engine_make_mut(guard), counters, epoch); !installed) {
            return installed;
        }
    }
    return {};
}

}  // namespace rerazuder::core
