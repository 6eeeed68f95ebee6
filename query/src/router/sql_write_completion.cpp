#include "query/src/router/sql_write_completion.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/transaction_calls.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "core/include/values.h"
#include "query/src/router/external_dml.h"
#include "query/src/router/external_trigger_bridge.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/session_isolation.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

// Loops over staged operations check the query every 64 of them.
QueryResult<void> every_64(const RegisteredQuery& query, std::uint64_t index) {
    if (index % 64 != 0) return {};
    return query.control->query_checkpoint();
}

bool interrupted(const QueryError& error) {
    return error.is(QueryError::Kind::QueryCancelled) || error.is(QueryError::Kind::DeadlineExceeded);
}

class ExecutorRefresh final : public ExternalTableRefresh {
public:
    QueryResult<void> rebuild(SqlSession& session, const std::string& table, const RegisteredQuery*) override {
        (void)session.executor->deregister_table(table);
        if (auto registered = session.executor->register_external_table(table); !registered) {
            return fail(QueryError::query_engine(to_string(registered.error())));
        }
        invalidate_session_caches(session);
        return {};
    }
};

}  // namespace

void set_counters(SqlSession& session, const ChangeCount& count) {
    ExtendedSqlState& state = *session.extended_state;
    const std::int64_t rows =
        count.rows > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(count.rows);
    state.last_changes.store(rows, std::memory_order_relaxed);
    if (count.add_to_total) state.total_changes.fetch_add(rows, std::memory_order_relaxed);
    if (count.last_insert_key) state.last_insert_rowid.store(*count.last_insert_key, std::memory_order_relaxed);
}

namespace {

// The SERIALIZABLE rule: both principals absent, or the same user.
bool same_principal(const std::optional<core::Principal>& session, const std::optional<core::Principal>& database) {
    if (!session || !database) return !session && !database;
    return session->user_id == database->user_id && session->created_epoch == database->created_epoch;
}

QueryResult<core::CoreTransaction> begin_core_transaction(SqlSession& session, const WriteTarget& target) {
    const CommitIsolation isolation = commit_isolation_and_read_tables(session);
    if (isolation.code == kIsolationSerializable) {
        if (!same_principal(session.principal, session.source->current_principal())) {
            return fail(QueryError::invalid_query_state(
                "SERIALIZABLE SQL transactions require the session principal to be the database principal"));
        }
        core::CoreTransaction txn = core::begin_transaction(target.database, core::kSerializable);
        txn.explicit_principal = session.principal && session.principal->user_id != 0;
        if (session.principal) txn.principal = session.principal;
        for (const std::string& table : isolation.read_tables) {
            if (auto marked = core::collect_table_id_by_name(*target.database, table, txn.table_reads); !marked) {
                return fail(QueryError::core(std::move(marked.error())));
            }
        }
        return txn;
    }
    return core::begin_checked_transaction(target.database, session.principal);
}

constexpr std::size_t kUpdateBatchRows = 128;

// Stages `updates` of `table` with one table resolution and one table lock.
// A refused batch is staged again row by row, so that the refusal and the row
// it names are those of the first failing update.
QueryResult<void> stage_update_batch(core::CoreTransaction& txn, const std::string& table,
                                     std::vector<core::RowUpdate>& updates) {
    if (updates.empty()) return {};
    if (updates.size() > 1 && core::stage_row_updates(txn, table, updates)) {
        updates.clear();
        return {};
    }
    std::vector<core::RowUpdate> one(1);
    for (core::RowUpdate& update : updates) {
        const std::uint64_t row_id = update.row_id;
        one.front() = std::move(update);
        auto staged = core::stage_row_updates(txn, table, one);
        if (staged) continue;
        // The row the statement read is gone: another transaction
        // committed a change of it first.
        if (staged.error().is(core::ErrorKind::NotFound)) {
            return fail(QueryError::core(core::Error::conflict(
                fmt::format("row {} of {} was changed by another transaction", row_id, table))));
        }
        return fail(QueryError::core(std::move(staged.error())));
    }
    updates.clear();
    return {};
}

// The staging's operations into `txn`, an update pair as one update;
// consecutive pairs of one table are staged together.
QueryResult<void> replay(SqlSession& session, StagedOperationReader& cursor, core::CoreTransaction& txn,
                         const RegisteredQuery& query) {
    std::optional<core::PendingSqlOp> ahead;
    std::uint64_t index = 0;
    const auto read_next = [&]() -> QueryResult<std::optional<core::PendingSqlOp>> {
        if (ahead) {
            std::optional<core::PendingSqlOp> out = std::move(ahead);
            ahead.reset();
            return out;
        }
        auto next = cursor.next();
        if (!next) return fail(std::move(next.error()));
        if (*next == nullptr) return std::optional<core::PendingSqlOp>();
        return std::optional<core::PendingSqlOp>(**next);
    };
    const auto engine = [](core::Result<void> done) -> QueryResult<void> {
        if (!done) return fail(QueryError::core(std::move(done.error())));
        return {};
    };
    std::string batch_table;
    std::vector<core::RowUpdate> batch;
    while (true) {
        auto op = read_next();
        if (!op) return fail(std::move(op.error()));
        if (!*op) break;
        if (index % 256 == 0) {
            session.observer.notify(kEventReplayCheck);
            if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        }
        ++index;
        QueryResult<void> applied;
        const auto* pending_delete = std::get_if<core::PendingSqlDelete>(&**op);
        if (!batch.empty() && (pending_delete == nullptr || pending_delete->table != batch_table)) {
            if (auto staged = stage_update_batch(txn, batch_table, batch); !staged) return staged;
        }
        if (auto* put = std::get_if<core::PendingSqlPut>(&**op)) {
            auto staged = core::txn_put(txn, put->table, core::from_row_cells(std::move(put->cells)));
            if (!staged) return fail(QueryError::core(std::move(staged.error())));
        } else if (auto* del = std::get_if<core::PendingSqlDelete>(&**op)) {
            auto following = read_next();
            if (!following) return fail(std::move(following.error()));
            auto* pair = *following ? std::get_if<core::PendingSqlPut>(&**following) : nullptr;
            if (pair != nullptr && pair->table == del->table) {
                ++index;
                if (batch.empty()) batch_table = del->table;
                batch.push_back(core::RowUpdate{del->row_id, core::from_row_cells(std::move(pair->cells))});
                // Bounded, so that the query checks between batches stay frequent.
                if (batch.size() == kUpdateBatchRows) applied = stage_update_batch(txn, batch_table, batch);
            } else {
                ahead = std::move(*following);
                if (auto staged = stage_update_batch(txn, batch_table, batch); !staged) return staged;
                applied = engine(core::txn_delete_row(txn, del->table, del->row_id));
            }
        } else if (auto* truncate = std::get_if<core::PendingSqlTruncate>(&**op)) {
            applied = engine(core::stage_truncate(txn, truncate->table));
        } else if (auto* external = std::get_if<core::PendingSqlExternalState>(&**op)) {
            applied = engine(core::txn_stage_external_state(
                txn, external->table, std::string(external->state.begin(), external->state.end())));
        }
        if (!applied) return applied;
    }
    if (auto staged = stage_update_batch(txn, batch_table, batch); !staged) return staged;
    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
    session.observer.notify(kEventBeforeCoreCommit);
    return {};
}

}  // namespace

QueryResult<const core::PendingSqlOp*> OperationListReader::next() {
    if (position_ >= ops_->size()) return static_cast<const core::PendingSqlOp*>(nullptr);
    return &(*ops_)[position_++];
}

std::shared_ptr<ExternalTableRefresh> executor_external_table_refresh() { return std::make_shared<ExecutorRefresh>(); }

QueryResult<OperationSummary> summarize_operations(StagedOperationReader& cursor, const RegisteredQuery& query) {
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    OperationSummary summary;
    std::uint64_t other = 0;
    std::uint64_t puts = 0;
    std::uint64_t deletes = 0;
    for (std::uint64_t index = 0;; ++index) {
        if (auto checked = every_64(query, index); !checked) return fail(std::move(checked.error()));
        auto next = cursor.next();
        if (!next) return fail(std::move(next.error()));
        if (*next == nullptr) break;
        const core::PendingSqlOp& op = **next;
        if (std::holds_alternative<core::PendingSqlPut>(op)) {
            puts = core::saturating_add_u64(puts, 1);
        } else if (std::holds_alternative<core::PendingSqlDelete>(op)) {
            deletes = core::saturating_add_u64(deletes, 1);
        } else if (const auto* truncate = std::get_if<core::PendingSqlTruncate>(&op)) {
            other = core::saturating_add_u64(other, truncate->changes);
        } else if (const auto* external = std::get_if<core::PendingSqlExternalState>(&op)) {
            other = core::saturating_add_u64(other, external->changes);
            std::vector<std::string>& names = summary.external_tables;
            if (std::find(names.begin(), names.end(), external->table) == names.end()) names.push_back(external->table);
        }
    }
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    summary.affected_rows = core::saturating_add_u64(other, puts != 0 ? puts : deletes);
    return summary;
}

QueryResult<std::optional<std::int64_t>> last_inserted_key(const StatementOps& ops, const core::Schema& schema,
                                                           const RegisteredQuery& query) {
    const core::ColumnDef* key_column = schema.primary_key_column();
    if (key_column == nullptr) return std::optional<std::int64_t>();
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    OperationListReader list(ops);
    StagedOperationReader& cursor = list;
    std::optional<std::int64_t> candidate;
    std::uint64_t cells = 0;
    for (std::uint64_t index = 0;; ++index) {
        if (auto checked = every_64(query, index); !checked) return fail(std::move(checked.error()));
        auto next = cursor.next();
        if (!next) return fail(std::move(next.error()));
        if (*next == nullptr) break;
        const auto* put = std::get_if<core::PendingSqlPut>(*next);
        if (put == nullptr) continue;
        for (const auto& [column_id, value] : put->cells) {
            if ((cells++ & 0xFF) == 0) {
                if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
            }
            if (column_id != key_column->id) continue;
            if (value.kind() == core::ValueKind::Int64 && value.as_int64() >= 0) candidate = value.as_int64();
            break;
        }
    }
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return candidate;
}

QueryResult<std::optional<std::uint64_t>> commit_sql_transaction(SqlSession& session, const WriteTarget& target,
                                                                 std::uint64_t count, StagedOperationReader& ops,
                                                                 const RegisteredQuery& query) {
    if (count == 0) return std::optional<std::uint64_t>();
    auto txn = begin_core_transaction(session, target);
    if (!txn) return fail(std::move(txn.error()));
    if (auto replayed = replay(session, ops, *txn, query); !replayed) {
        core::release_transaction(*txn);
        return fail(std::move(replayed.error()));
    }
    // Trigger steps writing external tables go through the session's
    // modules; SERIALIZABLE commits keep the engine's refusal.
    std::optional<external::SqlExternalTriggerBridge> bridge;
    if (txn->isolation != core::kSerializable) {
        if (auto call = external::statement_module_call(session, query)) bridge.emplace(std::move(*call));
    }
    auto committed = run_controlled_durable_write(
        session.observer, query, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
            core::CommitExecution execution;
            execution.scope = query.control->scope();
            execution.durable_write_hook = fence;
            if (bridge) execution.external_trigger_bridge = &*bridge;
            auto summary = core::commit_transaction(*txn, &execution);
            if (!summary) return core::fail(std::move(summary.error()));
            return summary->epoch;
        });
    if (!committed) return fail(std::move(committed.error()));
    // Tables the triggers wrote have new states too.
    if (bridge) {
        for (const std::string& table : bridge->written_tables()) {
            if (auto rebuilt = target.refresh->rebuild(session, table, &query); !rebuilt) {
                return fail(commit_outcome_error(*query.control, fmt::format("external table refresh failed: {}",
                                                                             to_string(rebuilt.error()))));
            }
        }
    }
    return std::optional<std::uint64_t>(*committed);
}

QueryResult<void> refresh_session_after_commit(SqlSession& session, const WriteTarget& target,
                                               const std::vector<std::string>& tables, const ChangeCount& count,
                                               const RegisteredQuery& query) {
    QueryResult<void> result;
    for (const std::string& table : tables) {
        auto rebuilt = target.refresh->rebuild(session, table, &query);
        if (rebuilt) continue;
        result = fail(std::move(rebuilt.error()));
        if (query.control->commit_progress().fields.committed && interrupted(result.error())) {
            // The commit stands: the provider in hand is completed anyway.
            if (auto retried = target.refresh->rebuild(session, table, nullptr); !retried) {
                result = fail(std::move(retried.error()));
            }
        }
        break;
    }
    set_counters(session, count);
    invalidate_session_caches(session);
    return result;
}

namespace {

// Appends the statement's operations to the open transaction's staging
// under the transaction lock; on any failure the staging goes back to its
// marks from before the first, spilled frames included.
QueryResult<void> stage_into_transaction(SqlSession& session, const StatementOps& ops, const RegisteredQuery& query) {
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (!slot.staged) return fail(QueryError::invalid_query_state("open SQL transaction has no staging"));
    StagedOperations& staging = *slot.staged;
    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
    const StagedOperations::Marks before = staging.marks();
    QueryResult<void> result;
    for (std::size_t index = 0; index < ops.size() && result; ++index) {
        if (index % 64 == 0) result = query.control->query_checkpoint();
        if (result) result = staging.stage(ops[index]);
    }
    if (result) result = query.control->query_checkpoint();
    if (result) return result;
    if (!staging.rollback_to(before)) {
        // What cannot be taken back must not commit.
        staging.discard_all();
        slot.savepoints.clear();
        slot.aborted = true;
    }
    return result;
}

}  // namespace

QueryResult<void> finish_sql_write(SqlSession& session, const WriteTarget& target, const StatementOps& ops,
                                   std::uint64_t affected_rows, std::optional<std::int64_t> last_insert_key,
                                   const RegisteredQuery& query) {
    if (ops.empty()) {
        session.extended_state->last_changes.store(0, std::memory_order_relaxed);
        return {};
    }
    const ChangeCount count{affected_rows, true, last_insert_key};
    bool open = false;
    {
        std::lock_guard lock(session.transaction_mu);
        open = session.transaction.open;
    }
    if (open) {
        if (auto staged = stage_into_transaction(session, ops, query); !staged) return staged;
        session.observer.notify(kEventOperationsStaged);
        if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        set_counters(session, count);
        return {};
    }
    OperationListReader summary_reader(ops);
    auto summary = summarize_operations(summary_reader, query);
    if (!summary) return fail(std::move(summary.error()));
    const std::vector<std::string>* names = &summary->external_tables;
    OperationListReader reader(ops);
    auto committed = commit_sql_transaction(session, target, ops.size(), reader, query);
    if (!committed) {
        const QueryError& error = committed.error();
        const auto* outcome = error.as<CommitOutcome>();
        if (outcome == nullptr || !outcome->commit.committed) return fail(std::move(committed.error()));
        if (auto refreshed = refresh_session_after_commit(session, target, *names, count, query); !refreshed) {
            if (interrupted(refreshed.error())) return refreshed;
            return fail(commit_outcome_error(*query.control, fmt::format("{}; external table refresh failed: {}",
                                                                         to_string(error),
                                                                         to_string(refreshed.error()))));
        }
        return fail(std::move(committed.error()));
    }
    if (!*committed) return fail(QueryError::invalid_query_state("non-empty SQL write produced no commit epoch"));
    if (auto refreshed = refresh_session_after_commit(session, target, *names, count, query); !refreshed) {
        if (interrupted(refreshed.error())) return refreshed;
        return fail(commit_outcome_error(*query.control, to_string(refreshed.error())));
    }
    return query.control->query_checkpoint();
}

}  // namespace rerazuder::query
