/*
 * Collects rows for a building table and writes them in bounded transactions. Each added row is
 * weighed, and when it would not fit with the pending ones, those are committed first. Every batch
 * is its own transaction, so batches committed earlier stay when a later one fails. The final
 * batch waits for an explicit flush.
 */
#include "query/src/ddl/building_rows.h"

#include <limits>
#include <memory>
#include <utility>
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/transaction_calls.h"
#include "core/include/transaction/upserts.h"

#include "query/src/providers/source_limits.h"

namespace rerazuder::query::ddl {

namespace {

// Flat charge for each cell on top of its payload, so a row of three cells weighs at least 144
// bytes even if its values are null.
constexpr std::uint64_t kPairBytes = 48;

}  // namespace

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    // Comparing with the maximum minus b tests for overflow without overflowing itself. With b at
    // 10, any a above the maximum minus 10 gives the maximum.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t estimate_staged_row_bytes(const StagedRow& row) {
    std::uint64_t total = 0;
    for (const core::Cell& cell : row) {
        total = add_saturating(total, add_saturating(kPairBytes, providers::payload_bytes(cell.value)));
    }
    return total;
}

StagedRow project_row_by_column_id(const core::Row& row, const std::vector<core::ColumnDef>& columns) {
    StagedRow out;
    out.reserve(columns.size());
    // Walking the target columns fixes the order and length of the result: a dropped column's
    // value is left behind, and a newly added column gets Null.
    for (const core::ColumnDef& column : columns) {
        auto found = row.columns.find(column.id);
        out.push_back(core::Cell{column.id, found != row.columns.end() ? found->second : core::Value::null()});
    }
    return out;
}

QueryResult<void> stage_rows_in_transaction(SqlSession& session, const core::Database& database,
                                            const std::string& building_table, std::vector<StagedRow> rows,
                                            const RegisteredQuery& query) {
    if (rows.empty()) return {};
    // The transaction ends inside this call, so the database need not be owned.
    std::shared_ptr<const core::Database> borrowed(std::shared_ptr<const core::Database>{}, &database);
    core::CoreTransaction txn = core::begin_checked_transaction(borrowed, session_principal(session));
    for (StagedRow& row : rows) {
        if (auto staged = core::stage_building_table_rows(txn, building_table, std::move(row)); !staged) {
            // Staged rows live in the open transaction, so rolling back discards those from
            // earlier turns of this loop as well.
            core::txn_rollback(std::move(txn));
            return fail(QueryError::core(std::move(staged.error())));
        }
    }
    core::CommitExecution execution;
    // Ties the commit to the query's control; the staging loop above does not consult it.
    execution.scope = query.control->scope();
    if (auto committed = core::commit_transaction(txn, &execution); !committed) {
        return fail(QueryError::core(std::move(committed.error())));
    }
    return {};
}

PendingBuildingRows::PendingBuildingRows(SqlSession& session, const core::Database& database,
                                         std::string building_table, const RegisteredQuery& query,
                                         const char* resource)
    : session_(session), database_(database), building_table_(std::move(building_table)), query_(query),
      resource_(resource) {
    rows_.reserve(kStagedChunkRows);
}

QueryResult<void> PendingBuildingRows::add(StagedRow row) {
    const std::uint64_t bytes = estimate_staged_row_bytes(row);
    // A row too heavy for an empty batch could not be staged by flushing either, so it is refused
    // and the pending rows stay as they are.
    if (bytes > kStagedChunkBytes) {
        return fail(QueryError::core(core::Error::resource_limit_exceeded(resource_, bytes, kStagedChunkBytes)));
    }
    // Limits are inclusive: the 256th row still joins the batch, and the next one flushes it
    // first. With nothing pending there is no need to flush, since the row passed the size check
    // above.
    if (!rows_.empty() && (rows_.size() + 1 > kStagedChunkRows || add_saturating(bytes_, bytes) > kStagedChunkBytes)) {
        // If this flush fails, the new row is not added.
        if (auto flushed = flush(); !flushed) return flushed;
    }
    rows_.push_back(std::move(row));
    bytes_ = add_saturating(bytes_, bytes);
    return {};
}

QueryResult<void> PendingBuildingRows::flush() {
    // The pending state is reset before the write, so after a failed flush the batch is gone and a
    // second flush does not retry it. Clearing is needed because a moved-from vector has no
    // specified content.
    std::vector<StagedRow> batch = std::move(rows_);
    rows_.clear();
    rows_.reserve(kStagedChunkRows);
    bytes_ = 0;
    return stage_rows_in_transaction(session_, database_, building_table_, std::move(batch), query_);
}

}  // namespace rerazuder::query::ddl
