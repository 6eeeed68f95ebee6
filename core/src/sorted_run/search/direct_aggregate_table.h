#pragma once

// What the direct column aggregates need of a table engine: whether rows
// wait in memory, per-column statistics of a table held in one run, a
// native batch stream over its runs (and what memory holds over them), and
// its matching rows at a read point.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/search/batch_folds.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/value.h"

namespace rerazuder::core {

// A column's statistics from its run's page statistics (Int64 or Float64
// extremes); a column the run lacks has no extremes and every row null.
struct SingleRunColumnStats {
    std::optional<Value> min;
    std::optional<Value> max;
    uint64_t null_count = 0;
};

using MatchingRowVisitor = std::function<void(const Row&)>;

// Folds a row's cell of the column when it is an Int64 (a Null or absent
// cell is left out).
inline void fold_int64_cell(Int64Fold& fold, const Row& row, uint16_t column_id) {
    auto it = row.columns.find(column_id);
    if (it == row.columns.end() || it->second.kind() != ValueKind::Int64) return;
    const int64_t v = it->second.as_int64();
    ++fold.count;
    fold.sum += v;
    fold.min = std::min(fold.min, v);
    fold.max = std::max(fold.max, v);
}

class DirectAggregateTable {
public:
    virtual ~DirectAggregateTable() = default;

    virtual const Schema& schema() const = 0;
    virtual bool has_unflushed_rows() const = 0;
    virtual uint64_t run_count() const = 0;
    virtual uint64_t row_count() const = 0;

    // None unless the table lives in exactly one run; the statistics know
    // nothing of rows in memory.
    virtual Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> scan_single_run_direct(
        const SnapshotStamp& at, std::span<const uint16_t> column_ids) = 0;
    // Null when no stream applies (no run, a TTL policy); a stream yields
    // the rows in memory that a run's rows give way to as well.
    virtual Result<std::unique_ptr<NativeBatchSource>> scan_batches_direct(
        const SnapshotStamp& at, std::span<const ProjectedColumn> projection,
        std::span<const QueryCondition> conditions) = 0;
    // Each visible row that satisfies every condition, in row-id order, for
    // the length of the call: in-memory rows where they lie, none copied.
    virtual Result<void> visit_matching_rows(const SnapshotStamp& at, std::span<const QueryCondition> conditions,
                                             const CancellationScope* scope, const MatchingRowVisitor& visit) = 0;
    // The fold of an Int64 column over the same rows where the table folds
    // them where they lie, with no call per row; none where it does not.
    virtual Result<std::optional<Int64Fold>> fold_int64_in_place(const SnapshotStamp&,
                                                                 std::span<const QueryCondition>, uint16_t,
                                                                 const CancellationScope*) {
        return std::nullopt;
    }
};

}  // namespace rerazuder::core
