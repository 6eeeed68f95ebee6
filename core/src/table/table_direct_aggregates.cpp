#include "core/src/table/table_direct_aggregates.h"

#include <algorithm>
#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/table/column_projection.h"
#include "core/src/table/condition_sets.h"
#include "core/src/table/direct_scan.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

class CursorBatches final : public NativeBatchSource {
public:
    explicit CursorBatches(std::unique_ptr<ScanCursor> cursor)
        : cursor_(std::move(cursor)), total_(cursor_->remaining_rows()) {}

    Result<std::optional<std::vector<NativeColumn>>> next_batch() override { return cursor_->next_batch(); }
    uint64_t total_rows() const override { return total_; }

private:
    std::unique_ptr<ScanCursor> cursor_;
    uint64_t total_;
};

}  // namespace

bool TableDirectAggregates::has_unflushed_rows() const { return in_memory_version_count(table_) != 0; }

Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> TableDirectAggregates::scan_single_run_direct(
    const SnapshotStamp& at, std::span<const uint16_t> column_ids) {
    using Answer = std::optional<std::map<uint16_t, SingleRunColumnStats>>;
    if (table_.run_refs.size() != 1 || table_.run_refs.front().epoch_created > at.epoch) return Answer();
    return run_column_statistics(table_, column_ids);
}

Result<std::unique_ptr<NativeBatchSource>> TableDirectAggregates::scan_batches_direct(
    const SnapshotStamp& at, std::span<const ProjectedColumn> projection, std::span<const QueryCondition> conditions) {
    auto cursor = core::scan_batches_direct(table_, resolver_, at,
                                            std::vector<ProjectedColumn>(projection.begin(), projection.end()),
                                            std::vector<QueryCondition>(conditions.begin(), conditions.end()));
    if (!cursor) return fail(std::move(cursor.error()));
    if (!*cursor) return std::unique_ptr<NativeBatchSource>();
    return std::unique_ptr<NativeBatchSource>(std::make_unique<CursorBatches>(std::move(**cursor)));
}

Result<std::vector<Row>> TableDirectAggregates::collect_matching_rows(const SnapshotStamp& at,
                                                                      std::span<const QueryCondition> conditions,
                                                                      const CancellationScope* scope) {
    const std::vector<QueryCondition> list(conditions.begin(), conditions.end());
    auto sets = resolve_scored_conditions(table_, resolver_, list, at);
    if (!sets) return fail(std::move(sets.error()));
    auto rows = collect_visible_rows(table_, at, unix_nanos_now(), scope);
    if (!rows) return fail(std::move(rows.error()));
    std::erase_if(*rows, [&](const Row& row) {
        const bool passes =
            std::all_of(list.begin(), list.end(),
                        [&](const QueryCondition& c) { return c.matches_row(row.columns, table_.schema); }) &&
            std::all_of(sets->begin(), sets->end(),
                        [&](const RowIdSet& set) { return set.contains(row.row_id.value); });
        return !passes;
    });
    return rows;
}

}  // namespace rerazuder::core
