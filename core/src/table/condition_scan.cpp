/*
 * Reads the projected columns of the rows that satisfy all conditions at a read point. open_cursor
 * first resolves the conditions to candidate row ids, then gets the cells by fetching rows from
 * memory, by reading a run's columns by position, or by draining a scan cursor. Whatever the path,
 * the answer pairs column ids with columns in projection order, and an empty optional tells the
 * caller to scan another way. The cancellation scope may be null and is passed down to the long
 * steps.
 */
#include "core/src/table/condition_scan.h"

#include <algorithm>
#include <utility>

#include "core/src/sorted_run/access/run_scan.h"
#include "platform/src/invariant.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/condition_sets.h"
#include "core/src/table/multi_run_cursor.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/single_run_cursor.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

// The run's visible rows among the candidates, gathered column by column. The
// caller has proved the run holds one live version per row id; the read
// point still decides which of them exist.
Result<ColumnSet> read_run_directly(const SortedRun& run, const RowIdSet& candidates,
                                    const std::vector<ProjectedColumn>& projected, const SnapshotStamp& at,
                                    const CancellationScope* scope) {
    // scan_run gives row ids and positions as parallel lists for the read point. With row ids {10,
    // 11, 12} at positions {0, 2, 5} and candidates {11, 12}, the positions kept are {2, 5}.
    auto scan = scan_run(run, at);
    if (!scan) return fail(std::move(scan.error()));
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < scan->row_ids.size(); ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        if (candidates.contains(scan->row_ids[i])) positions.push_back(static_cast<std::size_t>(scan->positions[i]));
    }
    // Every column is taken at the same position list, so the n-th cell of each output column
    // belongs to the same row.
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t c = 0; c < projected.size(); ++c) {
        if (auto r = cancellation_status(scope, c); !r) return fail(std::move(r.error()));
        const ProjectedColumn& column = projected[c];
        if (!run.column(column.column_id)) {
            // A column the run does not hold reads as null, and the null column must be as long as
            // the other columns to stay aligned with them.
            out.emplace_back(column.column_id, NativeColumn::all_null(native_kind_of(column.type), positions.size()));
            continue;
        }
        // Whole columns decode their pages on the data-parallel pool.
        auto whole = PageCache::read_column_cached(run, column.column_id);
        if (!whole) return fail(std::move(whole.error()));
        auto taken = whole->take(positions);
        if (!taken) return fail(std::move(taken.error()));
        out.emplace_back(column.column_id, std::move(*taken));
    }
    return out;
}

// Pairs by index: `columns` must hold at least one entry per projected column, in projection
// order, as gather_columns is asked for here.
ColumnSet column_set_of(std::vector<NativeColumn> columns, const std::vector<ProjectedColumn>& projected) {
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t i = 0; i < projected.size(); ++i) out.emplace_back(projected[i].column_id, std::move(columns[i]));
    return out;
}

}  // namespace

std::vector<ProjectedColumn> projected_column_types(const std::vector<uint16_t>& ids, const Schema& schema) {
    std::vector<ProjectedColumn> out;
    out.reserve(ids.size());
    for (uint16_t id : ids) {
        const ColumnDef* column = schema.find_column(id);
        out.push_back({id, column ? column->ty : TypeId(TypeKind::Bytes)});
    }
    return out;
}

// Only tests a flag in the run header; the rows themselves are not inspected, so the answer is as
// good as the flag that was written.
bool run_has_one_live_version_per_row(const SortedRun& run) {
    return (run.header().flags & kRunFlagUniqueRowIds) != 0;
}

Result<std::optional<ColumnSet>> open_cursor(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions,
                                             const std::optional<std::vector<uint16_t>>& projection,
                                             const SnapshotStamp& at, const CancellationScope* scope) {
    using Answer = std::optional<ColumnSet>;
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    // Leaving before any condition is resolved costs nothing, and an empty condition list must not
    // get further: its intersection would be the empty set, not all rows.
    if (table.ttl || conditions.empty()) return Answer();
    std::vector<uint16_t> ids;
    if (projection) {
        ids = *projection;
    } else {
        for (const ColumnDef& column : table.schema.columns) ids.push_back(column.id);
    }
    const std::vector<ProjectedColumn> projected = projected_column_types(ids, table.schema);
    auto candidates = resolve_all_conditions(table, resolver, conditions, at, scope);
    if (!candidates) return fail(std::move(candidates.error()));

    if (table.run_refs.empty()) {
        // The time passed is 0 because expiry cannot matter here: a table with a TTL policy has
        // already been turned away above.
        auto rows = fetch_rows(table, std::move(*candidates).to_sorted_vec(), at, 0, scope);
        if (!rows) return fail(std::move(rows.error()));
        return Answer(column_set_of(gather_columns(*rows, projected), projected));
    }
    if (in_memory_version_count(table) == 0) {
        auto run = kept_table_run(table, table.run_refs.front().run_id);
        if (!run) return fail(std::move(run.error()));
        // A run holding older versions or tombstones needs the cursor's
        // version choice; only a run of single live versions is read as is.
        if (run_has_one_live_version_per_row(**run)) {
            auto direct = read_run_directly(**run, *candidates, projected, at, scope);
            if (!direct) return fail(std::move(direct.error()));
            return Answer(std::move(*direct));
        }
    }
    std::unique_ptr<ScanCursor> cursor;
    if (table.run_refs.size() == 1) {
        auto single = open_single_run_cursor(table, at, projected, *candidates);
        if (!single) return fail(std::move(single.error()));
        // An empty optional from the opener is not a failure but a refusal; with exactly one run
        // listed it breaks an invariant, so the process stops there instead of returning a partial
        // answer.
        if (!*single) platform::invariant_failed("single-run cursor should build when run_refs.len() == 1");
        cursor = std::move(**single);
    } else {
        auto multi = open_multi_run_cursor(table, at, projected, *candidates);
        if (!multi) return fail(std::move(multi.error()));
        if (!*multi) platform::invariant_failed("multi-run cursor should build when run_refs.len() >= 1");
        cursor = std::move(**multi);
    }
    auto drained = drain_cursor(*cursor, projected, scope);
    if (!drained) return fail(std::move(drained.error()));
    return Answer(std::move(*drained));
}

}  // namespace rerazuder::core
