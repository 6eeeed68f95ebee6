#include "query/src/ddl/view_rows.h"

#include <chrono>
#include <limits>
#include <memory>
#include <string_view>

#include "core/include/reads/value_key_bytes.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/transaction_calls.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/table_lookup.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

namespace {

std::uint64_t row_bytes(const core::ColumnMap& columns) {
    StagedRow row;
    row.reserve(columns.size());
    for (const auto& [id, value] : columns) row.push_back(core::Cell{id, value});
    return estimate_staged_row_bytes(row);
}

}  // namespace

std::size_t GroupKeyHash::operator()(const GroupKey& key) const {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

QueryResult<ExistingGroupRows> read_existing_group_rows(SqlSession& session, const core::Database& database,
                                                        const std::string& view_name,
                                                        std::uint16_t group_output_column,
                                                        const GroupStates* wanted, const RegisteredQuery& query) {
    (void)session;
    QueryControl& control = *query.control;
    auto handle = core::table_handle(database, view_name);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    auto at = core::current_read_point(database.core());
    if (!at) return fail(QueryError::core(std::move(at.error())));
    ExistingGroupRows rows;
    std::uint64_t bytes = 0;
    std::optional<QueryError> stopped;
    core::Result<void> scanned;
    {
        core::TableLockGuard guard = core::lock_table(*handle);
        scanned = core::scan_visible_rows(
            guard.table(), *at, wall_clock_nanos(), &control.scope(), [&](const core::Row& row) -> core::Result<void> {
                auto group = row.columns.find(group_output_column);
                if (group == row.columns.end()) return {};
                GroupKey key = core::value_key_bytes(group->second);
                if ((wanted != nullptr && !wanted->contains(key)) || rows.contains(key)) return {};
                bytes = add_saturating(bytes, add_saturating(key.size() + 24, row_bytes(row.columns)));
                if (bytes > kIncrementalStateBytes) {
                    stopped = QueryError::core(core::Error::resource_limit_exceeded(
                        "incremental materialized view existing state bytes", bytes, kIncrementalStateBytes));
                    return core::fail(core::Error::other("visible-row callback failed"));
                }
                rows.emplace(std::move(key), ExistingGroupRow{row.row_id.value, row.columns});
                return {};
            });
    }
    if (stopped) return fail(std::move(*stopped));
    if (!scanned) {
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(QueryError::core(std::move(scanned.error())));
    }
    return rows;
}

QueryResult<std::uint64_t> commit_view_writes(SqlSession& session, const core::Database& database,
                                              core::MaterializedViewEntry& entry, ViewWrites writes,
                                              const RegisteredQuery& query) {
    std::shared_ptr<const core::Database> borrowed(std::shared_ptr<const core::Database>{}, &database);
    core::CoreTransaction txn = core::begin_checked_transaction(borrowed, session_principal(session));
    auto staged = [&]() -> QueryResult<void> {
        std::uint64_t count = 0;
        for (std::uint64_t row_id : writes.deletes) {
            if (auto interrupted = check_query_interrupt(session, query, count++); !interrupted) return interrupted;
            if (auto deleted = core::txn_delete_row(txn, entry.name, row_id); !deleted) {
                return fail(QueryError::core(std::move(deleted.error())));
            }
        }
        if (!writes.updates.empty()) {
            if (auto checked = query.control->query_checkpoint(); !checked) return checked;
            std::vector<core::RowUpdate> updates;
            updates.reserve(writes.updates.size());
            for (auto& [row_id, row] : writes.updates) updates.push_back(core::RowUpdate{row_id, std::move(row)});
            if (auto updated = core::stage_row_updates(txn, entry.name, updates); !updated) {
                return fail(QueryError::core(std::move(updated.error())));
            }
            if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        }
        count = 0;
        for (StagedRow& row : writes.inserts) {
            if (auto interrupted = check_query_interrupt(session, query, count++); !interrupted) return interrupted;
            if (auto put = core::txn_put(txn, entry.name, std::move(row)); !put) {
                return fail(QueryError::core(std::move(put.error())));
            }
        }
        if (auto stored = core::stage_materialized_view_entry(txn, entry); !stored) {
            return fail(QueryError::core(std::move(stored.error())));
        }
        return {};
    }();
    if (!staged) {
        core::txn_rollback(std::move(txn));
        return fail(std::move(staged.error()));
    }
    auto committed = durable_write_materialized_view_delta(session, query, txn);
    if (!committed) return fail(std::move(committed.error()));
    entry.last_refresh_epoch = *committed;
    return *committed;
}

}  // namespace rerazuder::query::ddl
