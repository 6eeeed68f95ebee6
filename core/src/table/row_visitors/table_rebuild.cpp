/*
 * Copies a table's visible rows into a building table in bounded batches. For each scanned row,
 * the step in copy_rows_for_rebuild lays the cells out for the target schema, measures them,
 * flushes first if the row would overfill the batch, then adds it and flushes again at the row
 * limit. The TableRebuild carries the pending batch and its byte count from one row to the next,
 * and a failed flush ends the scan as the step's own failure.
 */
#include "core/src/table/row_visitors/table_rebuild.h"

#include <utility>

#include "core/src/saturating.h"
#include "core/src/table/row_visitors/statement_bytes.h"

namespace rerazuder::core {

QueryResult<void> flush_rebuild_batch(TableRebuild& rebuild) {
    if (rebuild.batch.empty()) return {};
    // The move hands the rows over without copying them. clear() then puts the moved-from vector
    // into a known empty state, and reserve() restores the capacity that left with it.
    std::vector<StagedRow> batch = std::move(rebuild.batch);
    rebuild.batch.clear();
    rebuild.batch.reserve(kRebuildBatchRows);
    if (auto flushed = rebuild.building.flush_staged_rows(std::move(batch)); !flushed) return flushed;
    rebuild.batch_bytes = 0;
    return {};
}

Result<void> copy_rows_for_rebuild(const TableEngine& table, const SnapshotStamp& at, const CancellationScope* scope,
                                   VisibleRowVisitorContext& context, TableRebuild& rebuild) {
    rebuild.batch.reserve(kRebuildBatchRows);
    return visit_visible_rows(table, at, scope, context, [&](const Row& row) -> QueryResult<void> {
        StagedRow staged = stage_row_for_schema(row, rebuild.target);
        const uint64_t size = staged_row_bytes(staged);
        // A single row over the limit is refused even into an empty batch,
        // so no batch ever passes it.
        if (size > kRebuildBatchBytes) {
            return fail(QueryError::core(
                Error::resource_limit_exceeded("table rebuild staged row bytes", size, kRebuildBatchBytes)));
        }
        // Reaching the limit exactly is allowed: with 67108000 bytes staged, a row of 864 still
        // joins the batch, while one of 865 flushes it and starts the next.
        if (!rebuild.batch.empty() && saturating_add_u64(rebuild.batch_bytes, size) > kRebuildBatchBytes) {
            if (auto flushed = flush_rebuild_batch(rebuild); !flushed) return flushed;
        }
        rebuild.batch.push_back(std::move(staged));
        rebuild.batch_bytes = saturating_add_u64(rebuild.batch_bytes, size);
        if (rebuild.batch.size() == kRebuildBatchRows) return flush_rebuild_batch(rebuild);
        return {};
    });
}

StagedRow stage_row_for_schema(const Row& row, const Schema& schema) {
    StagedRow staged;
    staged.reserve(schema.columns.size());
    for (const ColumnDef& column : schema.columns) {
        // Matching is by column id, so the position a column has in either layout does not matter.
        auto cell = row.columns.find(column.id);
        staged.emplace_back(column.id, cell == row.columns.end() ? Value::null() : cell->second);
    }
    return staged;
}

uint64_t staged_row_bytes(const StagedRow& row) {
    uint64_t total = 0;
    for (const auto& [column, value] : row) {
        total = saturating_add_u64(total, value_payload_bytes(value));
        // Payloads of 8 and 20 bytes count as 8 + 48 + 20 + 48 = 124.
        total = saturating_add_u64(total, 48);
    }
    return total;
}

}  // namespace rerazuder::core
