#include "core/src/table/row_counts.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/src/trace/trace_meters.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

namespace {

inline constexpr uint8_t kCountThroughIndexes = 2;

// The visible rows at the read point, unexpired at `now`, that `keep`
// accepts. Without a TTL policy no row's cells are decoded.
template <class Keep>
Result<uint64_t> count_visible(const TableEngine& table, const SnapshotStamp& at, Keep&& keep) {
    uint64_t count = 0;
    if (!table.counters().ttl) {
        auto merged = merge_visible_winners(table, at, nullptr, [&](const VisibleWinner& winner) -> Result<void> {
            if (keep(winner.row_id)) ++count;
            return {};
        });
        if (!merged) return fail(std::move(merged.error()));
        return count;
    }
    auto scanned = scan_visible_rows(table, at, unix_nanos_now(), nullptr, [&](const Row& row) -> Result<void> {
        if (keep(row.row_id.value)) ++count;
        return {};
    });
    if (!scanned) return fail(std::move(scanned.error()));
    return count;
}

Result<uint64_t> count_fetched(const TableEngine& table, RowIdSet candidates, const SnapshotStamp& at) {
    auto rows = fetch_rows_now(table, std::move(candidates).to_sorted_vec(), at);
    if (!rows) return fail(std::move(rows.error()));
    return static_cast<uint64_t>(rows->size());
}

// Tombstones or written columns since the last reset, or the table's own
// staged writes.
bool has_unpublished_state(const TableEngine& table) {
    return !table.changes().tombstones.is_empty() || !table.changes().written_columns.empty() || !table.staging().staged.empty();
}

// A version in the memtable or the mutable run, or a memtable marked by a
// tombstone write or a reset.
bool holds_in_memory_rows(const TableEngine& table) {
    return table.changes().has_deletes || in_memory_version_count(table) != 0;
}

}  // namespace

bool read_point_covers_runs(const TableEngine& table, const SnapshotStamp& at) {
    return std::all_of(table.files().run_refs.begin(), table.files().run_refs.end(),
                       [&](const RunRef& ref) { return ref.epoch_created <= at.epoch; });
}

Result<uint64_t> visible_row_count(const TableEngine& table, const SnapshotStamp& at) {
    // The counter is the count of the newest state: exact for a reader that
    // sees all of it.
    if (!table.counters().ttl && !has_unpublished_state(table) && !holds_in_memory_rows(table) &&
        read_point_covers_runs(table, at)) {
        return table.counters().row_count;
    }
    if (!table.counters().ttl && table.files().run_refs.size() == 1) {
        // One run beside the in-memory rows: its visible rows less those the
        // in-memory versions shadow, plus the live in-memory rows, counted as
        // the single-run cursor delivers them, without a merge of every row.
        auto cursor = open_single_run_cursor(table, at, {}, std::nullopt);
        if (!cursor) return fail(std::move(cursor.error()));
        if (*cursor) return (**cursor)->remaining_rows();
    }
    return count_visible(table, at, [](uint64_t) { return true; });
}

Result<uint64_t> live_row_count(const TableEngine& table) {
    // No timestamp and the last epoch: every version the stores hold is seen.
    const SnapshotStamp newest{{}, std::numeric_limits<uint64_t>::max()};
    uint64_t count = 0;
    auto merged = merge_visible_winners(table, newest, nullptr, [&](const VisibleWinner&) -> Result<void> {
        ++count;
        return {};
    });
    if (!merged) return fail(std::move(merged.error()));
    return count;
}

Result<uint64_t> query_rows(TableEngine& table, const ConditionResolver& resolver,
                            const TableIndexMaintenance& maintenance, const std::vector<QueryCondition>& conditions,
                            const SnapshotStamp& at) {
    if (table.mutable_counters(table_internal).ttl) {
        if (conditions.empty()) return count_visible(table, at, [](uint64_t) { return true; });
        auto candidates = resolve_all_conditions(table, resolver, conditions, at, nullptr);
        if (!candidates) return fail(std::move(candidates.error()));
        return count_visible(table, at, [&](uint64_t row_id) { return candidates->contains(row_id); });
    }
    if (conditions.empty()) return visible_row_count(table, at);
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    auto candidates = resolve_all_conditions(table, resolver, conditions, at, nullptr);
    if (!candidates) return fail(std::move(candidates.error()));
    if (has_unpublished_state(table)) return count_fetched(table, std::move(*candidates), at);
    uint64_t count = 0;
    // The set's size is the answer only when every id in it names a row the
    // reader sees.
    if (holds_in_memory_rows(table) || !read_point_covers_runs(table, at)) {
        auto fetched = count_fetched(table, std::move(*candidates), at);
        if (!fetched) return fetched;
        count = *fetched;
    } else {
        count = candidates->cardinality();
    }
    trace_record_access(kCountThroughIndexes, count, conditions.size());
    return count;
}

}  // namespace rerazuder::core
