#include "core/src/table/row_queries.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/src/execution/clock.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/src/trace/trace_meters.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

namespace {

// The trace stage of a limited row query.
constexpr uint8_t kTraceStageFilteredQuery = 7;

// Drops the first `offset` items, then keeps at most `limit`.
template <class T>
void apply_window(std::vector<T>& items, uint64_t offset, std::optional<uint64_t> limit) {
    const auto skipped = static_cast<std::size_t>(std::min<uint64_t>(offset, items.size()));
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(skipped));
    if (limit && items.size() > *limit) items.resize(static_cast<std::size_t>(*limit));
}

Result<std::vector<Row>> query_by_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                             const AllowSet* allow_set, std::optional<uint64_t> limit,
                                             uint64_t offset, std::optional<uint64_t> after, int64_t now,
                                             const CancellationScope* scope, std::optional<uint64_t>* resume) {
    auto combined = resolve_conditions_cheapest_first(table, resolver, conditions, at, scope);
    if (!combined) return fail(std::move(combined.error()));
    std::vector<uint64_t> ids = std::move(*combined).to_sorted_vec();
    std::erase_if(ids, [&](uint64_t id) {
        return (allow_set != nullptr && !allow_set->contains(id)) || (after && id <= *after);
    });
    const std::size_t candidates = ids.size();
    apply_window(ids, offset, limit);
    if (resume != nullptr) {
        *resume = std::nullopt;
        if (!ids.empty() && candidates > ids.size() + std::min<uint64_t>(offset, candidates)) *resume = ids.back();
    }
    if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    return fetch_rows(table, ids, at, now, scope);
}

Result<std::vector<Row>> query_all_rows(const TableEngine& table, const SnapshotStamp& at, const AllowSet* allow_set,
                                        std::optional<uint64_t> limit, uint64_t offset,
                                        std::optional<uint64_t> after, int64_t now, const CancellationScope* scope,
                                        std::optional<uint64_t>* resume) {
    auto rows = collect_visible_rows(table, at, now, scope);
    if (!rows) return fail(std::move(rows.error()));
    if (allow_set != nullptr) {
        std::vector<Row> admitted;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
            if (allow_set->contains((*rows)[i].row_id.value)) admitted.push_back(std::move((*rows)[i]));
        }
        *rows = std::move(admitted);
    }
    if (after) std::erase_if(*rows, [&](const Row& row) { return row.row_id.value <= *after; });
    const std::size_t candidates = rows->size();
    apply_window(*rows, offset, limit);
    if (resume != nullptr) {
        *resume = std::nullopt;
        if (!rows->empty() && candidates > rows->size() + std::min<uint64_t>(offset, candidates)) {
            *resume = rows->back().row_id.value;
        }
    }
    return rows;
}

}  // namespace

Result<void> check_condition_count(std::size_t count) {
    if (count > kMaxQueryConditions) {
        return fail(Error::invalid_argument(fmt::format("query exceeds {} conditions", kMaxQueryConditions)));
    }
    return {};
}

Result<void> check_row_query(const RowQuery& query) {
    if (auto counted = check_condition_count(query.conditions.size()); !counted) return counted;
    if (query.limit && (*query.limit < 1 || *query.limit > kMaxQueryLimit)) {
        return fail(Error::invalid_argument(fmt::format("query limit must be between 1 and {}", kMaxQueryLimit)));
    }
    if (query.offset > kMaxQueryOffset) {
        return fail(Error::invalid_argument(fmt::format("query offset exceeds {}", kMaxQueryOffset)));
    }
    return {};
}

Result<std::vector<Row>> query_rows_limited(TableEngine& table, const TableIndexMaintenance& maintenance,
                                            const ConditionResolver& resolver, const RowQuery& query,
                                            const SnapshotStamp& at, const AllowSet* allow_set,
                                            const CancellationScope& scope) {
    // A refused request costs no index load.
    if (auto checked = check_row_query(query); !checked) return fail(std::move(checked.error()));
    if (!table.mutable_changes(table_internal).indexes_ready) {
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    }
    return filtered_row_query(table, resolver, query.conditions, at, allow_set, query.limit, query.offset,
                              std::nullopt, unix_nanos_now(), &scope);
}

Result<std::vector<Row>> query_rows_limited_at(TableEngine& table, const TableIndexMaintenance& maintenance,
                                               const ConditionResolver& resolver, const RowQuery& query,
                                               const SnapshotStamp& at, const AllowSet* allow_set,
                                               std::optional<uint64_t> after, int64_t now) {
    if (auto checked = check_row_query(query); !checked) return fail(std::move(checked.error()));
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    return filtered_row_query(table, resolver, query.conditions, at, allow_set, query.limit, query.offset, after,
                              now, nullptr);
}

Result<std::vector<Row>> filtered_row_query(const TableEngine& table, const ConditionResolver& resolver,
                                            const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                            const AllowSet* allow_set, std::optional<uint64_t> limit, uint64_t offset,
                                            std::optional<uint64_t> after, int64_t now,
                                            const CancellationScope* scope) {
    if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    trace_add_scan_stats(table.files().run_refs.size(), memtable_len(table.memory().memtable), mutable_run_len(table.memory().mutable_run),
                         conditions.size(), 0);
    trace_mark_stage(kTraceStageFilteredQuery);
    trace_set_frame_flag();
    if (conditions.empty()) return query_all_rows(table, at, allow_set, limit, offset, after, now, scope, nullptr);
    return query_by_conditions(table, resolver, conditions, at, allow_set, limit, offset, after, now, scope, nullptr);
}

Result<RowQueryPage> filtered_row_query_page(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                             const AllowSet* allow_set, uint64_t limit,
                                             std::optional<uint64_t> after, int64_t now,
                                             const CancellationScope* scope) {
    if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    RowQueryPage page;
    auto rows = conditions.empty()
                    ? query_all_rows(table, at, allow_set, limit, 0, after, now, scope, &page.resume_after)
                    : query_by_conditions(table, resolver, conditions, at, allow_set, limit, 0, after, now, scope,
                                          &page.resume_after);
    if (!rows) return fail(std::move(rows.error()));
    page.rows = std::move(*rows);
    return page;
}

Result<void> probe_read_hook(const TableEngine& table) {
    if (!table.services().read_hook) return {};
    return table.services().read_hook->check(table.table_id(), table.counters().write_count, false);
}

Result<std::vector<Row>> fk_join_rows(TableEngine& table, const TableIndexMaintenance& maintenance,
                                      const ConditionResolver& resolver, const std::vector<QueryCondition>& conditions,
                                      const SnapshotStamp& at) {
    if (auto vetted = probe_read_hook(table); !vetted) return fail(std::move(vetted.error()));
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    if (auto counted = check_condition_count(conditions.size()); !counted) return fail(std::move(counted.error()));
    return filtered_row_query(table, resolver, conditions, at, nullptr, std::nullopt, 0, std::nullopt,
                              unix_nanos_now(), nullptr);
}

}  // namespace rerazuder::core
