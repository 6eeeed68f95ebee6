#pragma once

// The copy of a table's visible rows into the building table of an ALTER
// TABLE rebuild, in bounded transactions: at most kRebuildBatchRows rows and
// kRebuildBatchBytes staged bytes each, so memory stays bounded whatever the
// table's size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/execution/cancellation_scope.h"
#include "core/src/schema/schema.h"
#include "core/src/table/row_visitors/building_table.h"
#include "core/src/table/row_visitors/staged_row.h"
#include "core/src/table/row_visitors/visible_row_visitor.h"

namespace rerazuder::core {

inline constexpr std::size_t kRebuildBatchRows = 256;
inline constexpr uint64_t kRebuildBatchBytes = 67108864;

// Owned by the rebuild for its whole run.
struct TableRebuild {
    const Schema& target;  // the layout after the ALTER
    BuildingTable& building;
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
