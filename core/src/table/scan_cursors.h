#pragma once

// Table scan cursors: selected rows as column batches, one native column per
// projected column, run rows first and then the matching in-memory rows as one
// pending batch. The cursor of a single-run table, the merging cursor of a
// table with more runs, the direct batched read that picks between them, and
// the condition scan answered from the table's result cache.

#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <span>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/columnar/native_column_builder.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/text_cell_filter.h"

// A table scan cursor: selected rows as column batches, one native column
// per projected column; run rows first, then the matching in-memory rows as
// one pending batch. Cursors apply no TTL expiry.

namespace rerazuder::core {

class ScanCursor {
public:
    virtual ~ScanCursor() = default;
    // None once every row has been delivered.
    virtual Result<std::optional<std::vector<NativeColumn>>> next_batch() = 0;
    virtual uint64_t remaining_rows() const = 0;
    virtual std::vector<TypeId> column_types() const = 0;
};

// Pulls the cursor to its end; the scope is checked after every batch.
Result<ColumnSet> drain_cursor(ScanCursor& cursor, const std::vector<ProjectedColumn>& projected,
                               const CancellationScope* scope);

// The scan cursor of a table with exactly one sorted run: the visible run
// rows that no in-memory version shadows, page group by page group, then the
// visible in-memory rows as one pending batch.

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
// row id the keep-set holds (every position without one) and the drop-set
// does not.
std::vector<PageSelection> group_positions_by_page(const std::vector<uint64_t>& positions,
                                                   const std::vector<uint64_t>& row_ids,
                                                   const std::vector<uint64_t>& page_rows, const RowIdSet* keep,
                                                   const RowIdSet* drop = nullptr);

// None when it does not apply: a TTL policy (cursors apply no expiry) or not
// exactly one run. `candidates`, when given, restricts the rows delivered.
Result<std::optional<std::unique_ptr<SingleRunCursor>>> open_single_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates);

// One native column per projected column from the rows' cells (Null where a
// row lacks the column).
std::vector<NativeColumn> gather_columns(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected);

// The projected columns of rows read where they lie, built as the rows come,
// a span at a time: one pass over each span finds every projected cell (none
// for an absent cell, which reads as null), no cell copied, and each block
// of cells found goes to the columns' builders while it is still at hand.
// The rows of a span need to stay valid only for its append.
class RowColumnsGather {
public:
    // `expected_rows`: how many rows will come (room is kept for them; more
    // or fewer still build the same columns). A row some test of `leave_out`
    // passes over is not gathered: the columns hold the other rows.
    RowColumnsGather(std::vector<ProjectedColumn> projected, std::size_t expected_rows,
                     std::vector<TextCellEquals> leave_out = {});

    void append(std::span<const Row* const> rows);
    // The columns in the order projected.
    std::vector<NativeColumn> finish() &&;

private:
    static constexpr std::size_t kBlockRows = 64;

    std::vector<ProjectedColumn> projected_;
    std::vector<TextCellEquals> leave_out_;
    // Projected ids in ascending order are met by one walk along a row's
    // cells; any other order looks each one up.
    bool ascending_ = false;
    // Projected ids that follow one another from the first (as a schema's
    // columns mostly do) are a row's cells themselves when the row holds as
    // many cells, from the same first id to the same last: a row's cells
    // are sorted and distinct, so they are taken by position, unwalked.
    bool consecutive_ = false;
    uint16_t first_id_ = 0;
    uint16_t last_id_ = 0;
    std::vector<NativeColumnBuilder> builders_;
    // Column by column: a block's cells of column c are found_[c * kBlockRows, ...).
    std::vector<const Value*> found_;
};

// The scan cursor of a table with two or more sorted runs: for every row id
// whose newest visible version lies in a run, that run's row, merged across
// runs in ascending row id, at most 65,536 rows a batch; then the rows whose
// newest version is in memory as one pending batch.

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

// The fast path of batched reads: the table's visible rows as column batches
// straight from its sorted runs, without building rows. It declines (none)
// where it cannot answer exactly, and the caller reads through the row
// paths instead.

// None for a table with a TTL rule (cursors apply no expiry), for conditions
// while the table's indexes are not loaded, and for a table without runs.
// Otherwise the single-run cursor for one run, the multi-run cursor for
// more, restricted to the rows that satisfy every condition.
Result<std::optional<std::unique_ptr<ScanCursor>>> scan_batches_direct(const TableEngine& table,
                                                                      const ConditionResolver& resolver,
                                                                      const SnapshotStamp& at,
                                                                      std::vector<ProjectedColumn> projection,
                                                                      const std::vector<QueryCondition>& conditions);

// A condition scan answered from the table's result cache when the same scan
// ran before at the same read epoch: the key is formed from the conditions
// (in any order), the projection and the read epoch, so a scan at a later
// epoch never meets an older result. An entry is registered under every
// column the scan reads (its condition and projected columns) and is
// forgotten when a commit writes one of them.

// What open_cursor answers, through the cache: none, without touching the
// cache, where open_cursor declines (a TTL policy, no conditions); a table
// without a result cache is scanned every time. A served result marks the
// calling thread's innermost trace frame (stage 6 with its marker). A miss
// scans, checks the scope, and keeps the result; a failure keeps nothing.
Result<std::optional<ColumnSet>> open_cursor_cached(const TableEngine& table, const ConditionResolver& resolver,
                                                    const std::vector<QueryCondition>& conditions,
                                                    const std::optional<std::vector<uint16_t>>& projection,
                                                    const SnapshotStamp& at, const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
