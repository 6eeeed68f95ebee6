#pragma once

// Row queries and the entry points of readers outside the engine's own read
// paths: the limited query over index conditions, whether the table may be
// read at all, the rows of a foreign-key join side and the child rows that
// join a list of parent keys.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

// Limited row queries: the visible rows of one table that satisfy every
// index condition, ascending by row id, after an optional row id, with an
// offset and an optional limit. Conditions are resolved to row ids through
// the table's indexes and only the rows returned are fetched.

namespace rerazuder::core {

inline constexpr uint64_t kMaxQueryConditions = 256;
inline constexpr uint64_t kMaxQueryLimit = 10000;
inline constexpr uint64_t kMaxQueryOffset = 100000;

struct RowQuery {
    std::vector<QueryCondition> conditions;
    std::optional<uint64_t> limit;  // 1 to kMaxQueryLimit when given
    uint64_t offset = 0;            // at most kMaxQueryOffset
};

// InvalidArgument "query exceeds {} conditions" beyond kMaxQueryConditions.
Result<void> check_condition_count(std::size_t count);

// InvalidArgument "query exceeds {} conditions", "query limit must be
// between 1 and {}" or "query offset exceeds {}", tested in that order.
Result<void> check_row_query(const RowQuery& query);

// The database's read: loads the table's indexes first when they are not
// ready, polls the scope throughout, and judges TTL at the current time.
Result<std::vector<Row>> query_rows_limited(TableEngine& table, const TableIndexMaintenance& maintenance,
                                            const ConditionResolver& resolver, const RowQuery& query,
                                            const SnapshotStamp& at, const AllowSet* allow_set,
                                            const CancellationScope& scope);

// Without a scope, at the given time, continuing after `after` when given.
Result<std::vector<Row>> query_rows_limited_at(TableEngine& table, const TableIndexMaintenance& maintenance,
                                               const ConditionResolver& resolver, const RowQuery& query,
                                               const SnapshotStamp& at, const AllowSet* allow_set,
                                               std::optional<uint64_t> after, int64_t now);

// The query itself, bounds already checked and indexes loaded. Conditions
// are resolved cheapest kind first and resolution stops at the first empty
// set; a row id whose newest version turns out deleted or expired still
// takes its place within the offset and the limit.
Result<std::vector<Row>> filtered_row_query(const TableEngine& table, const ConditionResolver& resolver,
                                            const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                            const AllowSet* allow_set, std::optional<uint64_t> limit, uint64_t offset,
                                            std::optional<uint64_t> after, int64_t now,
                                            const CancellationScope* scope);

// The filtered query's rows as columns: per requested id the schema
// defines, in schema order, the cells of the visible rows among those the
// conditions pick, ascending by row id, taken from the table's one run by
// position (no row built) and from the in-memory rows that all come after
// it. None where the rows do not lie so (a TTL policy, another number of
// runs, an in-memory row at or below the run's last row id): the caller
// then fetches rows.
Result<std::optional<ColumnSet>> project_matching_columns(const TableEngine& table, const ConditionResolver& resolver,
                                                          const std::vector<QueryCondition>& conditions,
                                                          const SnapshotStamp& at,
                                                          const std::vector<uint16_t>& column_ids);

// One page of a query read through in pages: at most `limit` candidate ids
// after `after`, fetched. `resume_after` is the last candidate id of the
// page when candidates remain beyond it (the next page starts after it),
// none when the query is exhausted; a page may hold fewer rows than its
// candidates when some turned out deleted or expired.
struct RowQueryPage {
    std::vector<Row> rows;
    std::optional<uint64_t> resume_after;
};
Result<RowQueryPage> filtered_row_query_page(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                             const AllowSet* allow_set, uint64_t limit,
                                             std::optional<uint64_t> after, int64_t now,
                                             const CancellationScope* scope);

// Entry points for readers outside the engine's own read paths (the SQL
// table scan and the aggregates over foreign-key joins): whether the table
// may be read at all, and the rows of a foreign-key join side.

// Nothing when the table has no read hook or the hook lets the read go on;
// otherwise the hook's error.
Result<void> probe_read_hook(const TableEngine& table);

// In this order: the read hook's refusal, a failed index load, then more
// than kMaxQueryConditions conditions (InvalidArgument "query exceeds 256
// conditions"); else the visible rows at the read point, unexpired now, that
// satisfy every condition (every visible row for none), ascending by row id.
Result<std::vector<Row>> fk_join_rows(TableEngine& table, const TableIndexMaintenance& maintenance,
                                      const ConditionResolver& resolver, const std::vector<QueryCondition>& conditions,
                                      const SnapshotStamp& at);

// The child side of a foreign-key join, read at the caller's read point
// through the bitmap index on the child's key column: the rows whose
// `child_key` cell holds one of `parent_keys` (value_key_bytes forms) and
// that satisfy every condition, live and unexpired now. The index and the
// condition probes only name candidates; each candidate is read as the
// reader sees it and kept only when that row still holds such a key and
// passes every condition, so a stale posting, a moved key or a deletion
// never counts. Scored conditions are refused (InvalidArgument): a row's
// cells cannot show that it satisfies them. Ids ascending.
Result<std::vector<uint64_t>> child_row_ids(const TableEngine& child, const ConditionResolver& resolver,
                                            uint16_t child_key, const std::vector<KeyBytes>& parent_keys,
                                            const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                            const CancellationScope* scope);

// The anti join's side: the child rows visible at the caller's read point,
// unexpired now, whose `child_key` cell is NULL, absent or none of
// `parent_keys`, in visible order. Every visible row is read.
Result<std::vector<Row>> child_rows_without_parent(const TableEngine& child, uint16_t child_key,
                                                   const std::vector<KeyBytes>& parent_keys, const SnapshotStamp& at,
                                                   const CancellationScope* scope);

// The child side read as columns, for the rows child_row_ids gives without
// conditions: per requested column (in request order) its value in each
// such row, NULL where the row lacks it, rows ascending by row id. Only the
// requested columns and the key are read; each candidate the index names is
// kept only when its key, as the reader sees the row, is one of
// `parent_keys`. None where the table's shape offers no such read (a TTL
// policy): the caller reads the rows instead.
Result<std::optional<std::vector<std::vector<Value>>>> child_columns(const TableEngine& child,
                                                                     const ConditionResolver& resolver,
                                                                     uint16_t child_key,
                                                                     const std::vector<KeyBytes>& parent_keys,
                                                                     const std::vector<uint16_t>& columns,
                                                                     const SnapshotStamp& at,
                                                                     const CancellationScope* scope);

// At least as many rows as any read point sees, from the sizes of the
// table's layers alone (every version held in memory, every row each run
// stores); none while staged writes are pending, which those sizes miss.
std::optional<uint64_t> visible_row_bound(const TableEngine& table);

// How many rows child_row_ids gives.
Result<uint64_t> count_child_rows(const TableEngine& child, const ConditionResolver& resolver, uint16_t child_key,
                                  const std::vector<KeyBytes>& parent_keys,
                                  const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                  const CancellationScope* scope);

// The distinct keys the child's bitmap index on `child_key` files, over all
// its layers: every key a child row visible at `at` holds, and possibly keys
// only older versions held (a reader of the parents by these keys still
// joins only what child_row_ids proves). None when the column has no whole
// bitmap index (none declared, or a partial one).
Result<std::optional<std::vector<KeyBytes>>> referenced_parent_keys(const TableEngine& child,
                                                                    const ConditionIndexProbes& probes,
                                                                    uint16_t child_key, const SnapshotStamp& at);

}  // namespace rerazuder::core
