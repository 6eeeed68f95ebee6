#pragma once

// Aggregates over a table: exact ones over the visible rows, the direct
// column aggregates read from run statistics and batches, the distinct
// count read off a bitmap index, and estimates from the reservoir sample.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/sorted_run/search/row_aggregate.h"
#include "core/src/table/conditions.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

// The exact aggregate of one column (or a row count) over every row of a
// table visible at a read point, TTL applied at the current wall-clock time.

namespace rerazuder::core {

// The scored conditions are resolved to row-id sets once; every other
// condition is tested on each row. The scope is polled before and after the
// rows are collected, and during the fold.
Result<AggregateValue> aggregate_visible_rows(const TableEngine& table, const ConditionResolver& resolver,
                                              const std::vector<QueryCondition>& conditions,
                                              std::optional<uint16_t> column_id, AggregateFunction function,
                                              const SnapshotStamp& at, const CancellationScope* scope);

}  // namespace rerazuder::core

// The table engine as the direct column aggregates read it: run statistics
// and batch cursors straight from the runs, the matching visible rows where
// they lie otherwise.

namespace rerazuder::core {

class TableDirectAggregates final : public DirectAggregateTable {
public:
    // Both are borrowed for the adapter's lifetime.
    TableDirectAggregates(const TableEngine& table, const ConditionResolver& resolver)
        : table_(table), resolver_(resolver) {}

    const Schema& schema() const override { return table_.schema(); }
    bool has_unflushed_rows() const override;
    uint64_t run_count() const override { return table_.files().run_refs.size(); }
    uint64_t row_count() const override { return table_.counters().row_count; }

    // None as well when the run was written after the read point: its
    // statistics describe rows the reader does not see yet.
    Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> scan_single_run_direct(
        const SnapshotStamp& at, std::span<const uint16_t> column_ids) override;
    Result<std::unique_ptr<NativeBatchSource>> scan_batches_direct(const SnapshotStamp& at,
                                                                   std::span<const ProjectedColumn> projection,
                                                                   std::span<const QueryCondition> conditions) override;
    // TTL judged at the current time; scored conditions through their sets.
    Result<void> visit_matching_rows(const SnapshotStamp& at, std::span<const QueryCondition> conditions,
                                     const CancellationScope* scope, const MatchingRowVisitor& visit) override;
    // Without conditions or a TTL policy over a memtable held in its
    // writable tree alone: the tree's newest visible versions are folded
    // as they are walked. Under a lone key range the memtable names the
    // versions of: those versions, where they lie.
    Result<std::optional<Int64Fold>> fold_int64_in_place(const SnapshotStamp& at,
                                                         std::span<const QueryCondition> conditions, uint16_t column_id,
                                                         const CancellationScope* scope) override;

    // Under a lone Int64 key range over a table held in the memtable alone:
    // the number of its rows, with each column_ids[i]'s Int64 cells folded
    // into folds[i] as the memtable's walk reaches them, so the walk's
    // reads of the cells serve the folds and no list of the rows is built.
    // None where the range is read otherwise (reads_key_range then tells).
    Result<std::optional<uint64_t>> fold_int64_key_range(const SnapshotStamp& at,
                                                         std::span<const QueryCondition> conditions,
                                                         std::span<const uint16_t> column_ids,
                                                         std::span<Int64Fold> folds, const CancellationScope* scope);

    // Whether a lone Int64 key range is read through the table's key range
    // reads (the memtable alone, or one run of single live versions), its
    // rows then found for the folds that follow; other filters visit the
    // table's rows one by one.
    Result<bool> reads_key_range(const SnapshotStamp& at, std::span<const QueryCondition> conditions);

private:
    // Finds the rows of a lone Int64 key range through the table's key
    // range reads, once per range and read point; false when they do not
    // apply.
    Result<bool> resolve_key_range(const SnapshotStamp& at, std::span<const QueryCondition> conditions);
    // The batches of a lone Int64 key range read through the table's key
    // range reads, or null when they do not apply. The range's rows are
    // found once: a statement folding several columns over the same range
    // reads each from the same rows.
    Result<std::unique_ptr<NativeBatchSource>> key_range_batches(const SnapshotStamp& at,
                                                                 std::span<const ProjectedColumn> projection,
                                                                 std::span<const QueryCondition> conditions);

    const TableEngine& table_;
    const ConditionResolver& resolver_;
    std::optional<QueryCondition::Range> resolved_range_;
    SnapshotStamp resolved_at_;
    std::optional<std::vector<InMemoryVersion>> resolved_versions_;
    std::optional<std::pair<std::shared_ptr<const SortedRun>, RunSelection>> resolved_run_;
};

}  // namespace rerazuder::core

// The number of distinct non-null values of a column, read off the column's
// bitmap index when the table is exactly one sorted run and nothing else:
// the index's keys are then the run's values. No row is read.

namespace rerazuder::core {

// None when the shortcut does not apply: no bitmap index on the column in
// the schema, a TTL policy, anything in memory, another number of runs than
// one, or a live-row count other than the run's row count. Otherwise the
// index's keys, less the key of Null (the empty key) when present. Errors of
// loading the indexes, of opening the run and of the index are returned.
Result<std::optional<uint64_t>> bitmap_distinct_count(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                      const ConditionIndexProbes& probes, uint16_t column_id);

}  // namespace rerazuder::core

// COUNT, SUM and AVG over a table estimated from its reservoir sample of row
// ids instead of a full scan: the sampled rows still live are read, tested
// against the conditions and scaled up to the table's live row count, with
// a confidence interval for a caller-given z-score.

namespace rerazuder::core {

enum class ApproxAggregateKind : uint8_t { Count = 0, Sum = 1, Avg = 2 };

struct ApproxAggregateResult {
    double point = 0;
    double ci_low = 0;
    double ci_high = 0;
    uint64_t n_population = 0;   // the table's live rows
    uint64_t n_sample_live = 0;  // sampled rows still live
    uint64_t n_passing = 0;      // of those, the ones that pass (Sum, Avg: and have a numeric value)

    bool operator==(const ApproxAggregateResult&) const = default;
};

// Refills the sample from the visible rows first when it does not cover the
// table (a state loaded from existing data), which is why the table is taken
// for writing. None when there is no estimate: an empty sample, no sampled
// row live even at the newest versions, or Sum and Avg without a column.
// `now` judges TTL, in nanoseconds since the Unix epoch.
Result<std::optional<ApproxAggregateResult>> approximate_aggregate(TableEngine& table,
                                                                   const ConditionResolver& resolver,
                                                                   const std::vector<QueryCondition>& conditions,
                                                                   std::optional<uint16_t> column_id,
                                                                   ApproxAggregateKind kind, double z,
                                                                   const SnapshotStamp& at, int64_t now);

}  // namespace rerazuder::core
