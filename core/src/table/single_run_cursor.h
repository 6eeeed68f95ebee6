#pragma once

// The scan cursor of a table with exactly one sorted run: the visible run
// rows that no in-memory version shadows, page group by page group, then the
// visible in-memory rows as one pending batch.

#include <memory>
#include <optional>
#include <vector>

#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/scan_cursor.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

class SingleRunCursor final : public ScanCursor {
public:
    SingleRunCursor(std::shared_ptr<const SortedRun> run, std::vector<ProjectedColumn> projected,
                    std::vector<PageSelection> groups, std::optional<std::vector<NativeColumn>> pending);

    Result<std::optional<std::vector<NativeColumn>>> next_batch() override;
    uint64_t remaining_rows() const override { return remaining_; }
    std::vector<TypeId> column_types() const override;

private:
    std::shared_ptr<const SortedRun> run_;  // the batch iterator holds it by reference
    std::vector<ProjectedColumn> projected_;
    std::vector<uint64_t> group_rows_;
    std::size_t delivered_groups_ = 0;
    uint64_t pending_rows_ = 0;
    uint64_t remaining_ = 0;
    RunBatchIter batches_;
};

// Offsets within their pages, in ascending page order, of the positions whose
// row id the keep-set holds (every position without one).
std::vector<PageSelection> group_positions_by_page(const std::vector<uint64_t>& positions,
                                                   const std::vector<uint64_t>& row_ids,
                                                   const std::vector<uint64_t>& page_rows, const RowIdSet* keep);

// None when it does not apply: a TTL policy (cursors apply no expiry) or not
// exactly one run. `candidates`, when given, restricts the rows delivered.
Result<std::optional<std::unique_ptr<SingleRunCursor>>> open_single_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates);

// One native column per projected column from the rows' cells (Null where a
// row lacks the column).
std::vector<NativeColumn> gather_columns(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected);

// A cursor's final batch of in-memory rows. Without projected columns it is
// one all-null Int64 column, so the batch still tells how many rows it holds
// (a row count reads nothing else).
std::vector<NativeColumn> in_memory_batch(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected);

}  // namespace rerazuder::core
