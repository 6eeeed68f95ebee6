#pragma once

// The table engine as the direct column aggregates read it: run statistics
// and batch cursors straight from the runs, the matching visible rows
// otherwise.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/table/condition_resolver.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

class TableDirectAggregates final : public DirectAggregateTable {
public:
    // Both are borrowed for the adapter's lifetime.
    TableDirectAggregates(const TableEngine& table, const ConditionResolver& resolver)
        : table_(table), resolver_(resolver) {}

    const Schema& schema() const override { return table_.schema; }
    bool has_unflushed_rows() const override;
    uint64_t run_count() const override { return table_.run_refs.size(); }
    uint64_t row_count() const override { return table_.row_count; }

    // None as well when the run was written after the read point: its
    // statistics describe rows the reader does not see yet.
    Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> scan_single_run_direct(
        const SnapshotStamp& at, std::span<const uint16_t> column_ids) override;
    Result<std::unique_ptr<NativeBatchSource>> scan_batches_direct(const SnapshotStamp& at,
                                                                   std::span<const ProjectedColumn> projection,
                                                                   std::span<const QueryCondition> conditions) override;
    // TTL judged at the current time; scored conditions through their sets.
    Result<std::vector<Row>> collect_matching_rows(const SnapshotStamp& at, std::span<const QueryCondition> conditions,
                                                   const CancellationScope* scope) override;

private:
    const TableEngine& table_;
    const ConditionResolver& resolver_;
};

}  // namespace rerazuder::core
