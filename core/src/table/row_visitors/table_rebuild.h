#pragma once

// The copy of a table's visible rows into the building table of an ALTER
// TABLE rebuild, in bounded transactions: at most kRebuildBatchRows rows and
// kRebuildBatchBytes staged bytes each, so memory stays bounded whatever the
// table's size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/table/row_visitors/query_error.h"
#include "core/src/table/row_visitors/visible_row_visitor.h"

namespace rerazuder::core {

// A row laid out for a table schema, as a table rebuild stages it into the
// building table: one cell per column of the schema, in schema order.

using StagedRow = RowCells;

// Each schema column's value from `row`, Null where the row has none; values
// of columns the schema lacks are dropped.
StagedRow stage_row_for_schema(const Row& row, const Schema& schema);

// The cells' payload bytes plus 48 per cell, saturating.
uint64_t staged_row_bytes(const StagedRow& row);

// The table an ALTER TABLE rebuild copies rows into. The SQL layer
// implements it: each flush begins a transaction with the session's
// settings, stages the rows in order (refusing a Null or duplicate primary
// key) and commits under the query's cancellation scope; the first failure
// abandons the transaction and is returned.

class RebuildTarget {
public:
    virtual ~RebuildTarget() = default;
    virtual QueryResult<void> flush_staged_rows(std::vector<StagedRow> batch) = 0;
};

inline constexpr std::size_t kRebuildBatchRows = 256;
inline constexpr uint64_t kRebuildBatchBytes = 67108864;

// Owned by the rebuild for its whole run.
struct TableRebuild {
    const Schema& target;  // the layout after the ALTER
    RebuildTarget& building;
    std::vector<StagedRow> batch;
    uint64_t batch_bytes = 0;  // staged_row_bytes over `batch`
};

// Stages every visible row of `table` for the target layout and flushes
// full batches as it goes; the caller flushes what remains afterwards
// (flush_rebuild_batch) and decides the outcome with visitor_outcome.
Result<void> copy_rows_for_rebuild(const TableEngine& table, const SnapshotStamp& at, const CancellationScope* scope,
                                   VisibleRowVisitorContext& context, TableRebuild& rebuild);

// Hands the whole batch to the building table and leaves it empty; an empty
// batch has nothing to write.
QueryResult<void> flush_rebuild_batch(TableRebuild& rebuild);

}  // namespace rerazuder::core
