#include "query/src/router/sql_transactions.h"

#include <fmt/format.h>

#include "query/src/router/name_resolution.h"
#include "query/src/router/session_isolation.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

constexpr std::string_view kAccessModes = "transaction access modes (READ ONLY / READ WRITE) are not supported";

QueryResult<std::uint8_t> isolation_of(const sql::TransactionMode& mode) {
    if (mode.kind != sql::TransactionModeKind::IsolationLevel) return fail(QueryError::schema(std::string(kAccessModes)));
    switch (mode.isolation) {
        case sql::IsolationLevel::ReadUncommitted:
            return fail(QueryError::schema(
                "READ UNCOMMITTED is not supported; core implements READ COMMITTED, REPEATABLE READ, and "
                "SERIALIZABLE"));
        case sql::IsolationLevel::ReadCommitted: return kIsolationReadCommitted;
        case sql::IsolationLevel::RepeatableRead:
        case sql::IsolationLevel::Snapshot: return kIsolationRepeatableRead;
        case sql::IsolationLevel::Serializable: return kIsolationSerializable;
    }
    return kIsolationUnset;
}

bool interrupted(const QueryError& error) {
    return error.is(QueryError::Kind::QueryCancelled) || error.is(QueryError::Kind::DeadlineExceeded);
}

// The newest savepoint of that name, or none.
std::optional<std::size_t> find_savepoint(const SqlTransactionSlot& slot, const std::string& name) {
    for (std::size_t i = slot.savepoints.size(); i > 0; --i) {
        if (slot.savepoints[i - 1].name == name) return i - 1;
    }
    return std::nullopt;
}

// COMMIT's failure before anything became durable: the staging back in the
// slot (whatever it holds now dropped), the transaction aborted.
void restore_failed_commit(SqlSession& session, std::shared_ptr<StagedOperations> staging, bool was_open) {
    if (!was_open || !staging) return;
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (slot.staged && slot.staged != staging) slot.staged->discard_all();
    slot.staged = std::move(staging);
    slot.open = true;
    slot.aborted = true;
}

}  // namespace

QueryResult<std::uint8_t> parse_transaction_modes(const std::vector<sql::TransactionMode>& modes) {
    if (modes.empty()) return kIsolationUnset;
    auto first = isolation_of(modes.front());
    if (!first) return first;
    if (modes.size() == 1) return first;
    if (modes[1].kind == sql::TransactionModeKind::IsolationLevel) {
        return fail(QueryError::schema("a transaction statement carries at most one isolation level"));
    }
    return fail(QueryError::schema(std::string(kAccessModes)));
}

QueryResult<void> execute_begin(SqlSession& session, const sql::StartTransaction& statement) {
    auto level = parse_transaction_modes(statement.modes);
    if (!level) return fail(std::move(level.error()));
    std::optional<std::uint64_t> stale_owner;
    {
        std::lock_guard lock(session.transaction_mu);
        if (session.transaction.open) return fail(QueryError::schema("a SQL transaction is already open"));
        if (session.transaction.holds_locks) stale_owner = session.transaction.lock_owner;
    }
    // Row locks of an ended transaction still recorded are given back, never
    // dropped while held.
    if (stale_owner) session.source->release_transaction_locks(*stale_owner);
    auto staging = session.new_staged_operations();
    if (!staging) return fail(std::move(staging.error()));
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (slot.open) return fail(QueryError::schema("a SQL transaction is already open"));
    // A level SET TRANSACTION left for this transaction is used up here.
    std::optional<IsolationLevel> isolation = isolation_from_code(*level);
    if (!isolation) isolation = slot.isolation;
    if (!isolation) {
        std::shared_lock defaults(session.isolation_mu);
        isolation = session.default_isolation;
    }
    slot = SqlTransactionSlot{};
    slot.open = true;
    slot.staged = std::move(*staging);
    slot.isolation = isolation;
    return {};
}

QueryResult<void> execute_commit(SqlSession& session, const WriteTarget& target, const sql::Commit& statement,
                                 const RegisteredQuery& query) {
    if (statement.chain) return fail(QueryError::schema("COMMIT AND CHAIN is not supported"));
    std::shared_ptr<StagedOperations> taken;
    bool was_open = false;
    std::uint64_t affected = 0;
    std::vector<std::string> names;
    {
        std::lock_guard lock(session.transaction_mu);
        SqlTransactionSlot& slot = session.transaction;
        if (slot.aborted) return fail(QueryError::of(TransactionAborted{}));
        session.observer.notify(kEventInterruptCheck);
        was_open = slot.open && slot.staged;
        if (was_open) {
            taken = slot.staged;
            auto reading = taken->read();
            QueryResult<OperationSummary> summary =
                reading ? summarize_operations(**reading, query) : fail(std::move(reading.error()));
            if (!summary) {
                slot.aborted = true;
                return fail(std::move(summary.error()));
            }
            affected = summary->affected_rows;
            names = std::move(summary->external_tables);
        } else {
            if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        }
        // The staging leaves the slot; savepoints and locks stay until the end.
        slot.open = false;
        slot.staged.reset();
    }
    // Every row was counted in total_changes by the statement that staged it.
    const ChangeCount count{affected, false, std::nullopt};
    QueryResult<std::optional<std::uint64_t>> committed = std::optional<std::uint64_t>();
    if (taken) {
        auto reader = taken->read();
        committed = reader ? commit_sql_transaction(session, target, taken->operation_count(), **reader, query)
                           : QueryResult<std::optional<std::uint64_t>>(fail(std::move(reader.error())));
    }
    if (committed) {
        reset_sql_transaction(session);
        if (auto refreshed = refresh_session_after_commit(session, target, names, count, query); !refreshed) {
            if (*committed && !interrupted(refreshed.error())) {
                return fail(commit_outcome_error(*query.control, to_string(refreshed.error())));
            }
            return refreshed;
        }
        return query.control->query_checkpoint();
    }
    const QueryError& error = committed.error();
    const auto* outcome = error.as<CommitOutcome>();
    if (outcome != nullptr && outcome->commit.committed) {
        // Durable: the transaction ends and its row locks go back even when
        // a step after the commit point failed.
        reset_sql_transaction(session);
        if (auto refreshed = refresh_session_after_commit(session, target, names, count, query); !refreshed) {
            if (interrupted(refreshed.error())) return refreshed;
            return fail(commit_outcome_error(*query.control, fmt::format("{}; external table refresh failed: {}",
                                                                         to_string(error),
                                                                         to_string(refreshed.error()))));
        }
        return fail(std::move(committed.error()));
    }
    if (error.is(QueryError::Kind::OutcomeUnknown)) {
        reset_sql_transaction(session);
        return fail(std::move(committed.error()));
    }
    restore_failed_commit(session, std::move(taken), was_open);
    return fail(std::move(committed.error()));
}

QueryResult<void> execute_rollback(SqlSession& session, const sql::Rollback& statement) {
    if (statement.chain) return fail(QueryError::schema("ROLLBACK AND CHAIN is not supported"));
    if (!statement.savepoint) {
        reset_sql_transaction(session);
        return {};
    }
    const std::string name = savepoint_name(*statement.savepoint);
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (!slot.open) return fail(QueryError::of(NoSqlTransaction{}));
    const auto found = find_savepoint(slot, name);
    if (!found) return fail(QueryError::of(SavepointNotFound{name}));
    if (slot.staged) {
        if (auto rolled = slot.staged->rollback_to(slot.savepoints[*found].marks); !rolled) {
            return fail(std::move(rolled.error()));
        }
    }
    slot.savepoints.resize(*found + 1);
    slot.aborted = false;
    return {};
}

QueryResult<void> execute_savepoint(SqlSession& session, const sql::Savepoint& statement) {
    std::string name = savepoint_name(statement.name);
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (!slot.open) return fail(QueryError::of(NoSqlTransaction{}));
    const StagedOperations::Marks marks = slot.staged ? slot.staged->marks() : StagedOperations::Marks{};
    slot.savepoints.push_back(SqlSavepoint{std::move(name), marks});
    return {};
}

QueryResult<void> execute_release_savepoint(SqlSession& session, const sql::ReleaseSavepoint& statement) {
    const std::string name = savepoint_name(statement.name);
    std::lock_guard lock(session.transaction_mu);
    SqlTransactionSlot& slot = session.transaction;
    if (!slot.open) return fail(QueryError::of(NoSqlTransaction{}));
    const auto found = find_savepoint(slot, name);
    if (!found) return fail(QueryError::of(SavepointNotFound{name}));
    slot.savepoints.resize(*found);
    return {};
}

QueryResult<void> execute_set_transaction(SqlSession& session, const ParsedStatement& statement) {
    if (const auto& error = statement.parse_error()) {
        return fail(QueryError::schema("SQL parse error: " + error->to_string()));
    }
    if (statement.statement_count() != 1) return fail(QueryError::schema("expected exactly one statement"));
    const auto* set = statement.tree()->as<sql::SetTransaction>();
    if (set == nullptr) {
        return fail(QueryError::schema("expected SET TRANSACTION or SET SESSION CHARACTERISTICS AS TRANSACTION"));
    }
    if (set->snapshot) return fail(QueryError::schema("SET TRANSACTION SNAPSHOT is not supported"));
    auto level = parse_transaction_modes(set->modes);
    if (!level) return fail(std::move(level.error()));
    if (*level != kIsolationUnset) set_isolation_level(session, *level, set->session_characteristics);
    return {};
}

}  // namespace rerazuder::query
