#pragma once

// The scan cursor of a table with two or more sorted runs: for every row id
// whose newest visible version lies in a run, that run's row, merged across
// runs in ascending row id, at most 65,536 rows a batch; then the rows whose
// newest version is in memory as one pending batch.

#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/scan_cursor.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr uint64_t kMultiRunBatchRows = 65536;

struct RunEntry {
    uint64_t row_id = 0;
    uint64_t page = 0;
    uint64_t position = 0;  // within the page
};

struct MultiRunSource {
    std::shared_ptr<const SortedRun> run;
    std::vector<RunEntry> entries;  // ascending row id
    std::size_t next_entry = 0;
    std::vector<uint64_t> page_rows;
    std::optional<uint64_t> cached_page;
    std::vector<NativeColumn> cached_columns;  // the cached page, per projected column
};

class MultiRunCursor final : public ScanCursor {
public:
    MultiRunCursor(std::vector<MultiRunSource> sources, std::vector<ProjectedColumn> projected,
                   std::optional<std::vector<NativeColumn>> pending);

    Result<std::optional<std::vector<NativeColumn>>> next_batch() override;
    uint64_t remaining_rows() const override { return undelivered_run_rows_ + pending_rows_; }
    std::vector<TypeId> column_types() const override;

private:
    using HeapItem = std::pair<uint64_t, std::size_t>;  // row id, source
    Result<void> load_page(MultiRunSource& source, uint64_t page);

    std::vector<MultiRunSource> sources_;
    std::vector<ProjectedColumn> projected_;
    std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<>> heap_;
    std::optional<std::vector<NativeColumn>> pending_;
    uint64_t pending_rows_ = 0;
    uint64_t undelivered_run_rows_ = 0;
    bool pending_handed_over_ = false;
};

// None when it does not apply: a TTL policy (cursors apply no expiry) or
// fewer than two runs. `candidates`, when given, restricts the rows.
Result<std::optional<std::unique_ptr<MultiRunCursor>>> open_multi_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates);

}  // namespace rerazuder::core
