/*
 * Carries out durable changes made outside a transaction statement and turns their results into
 * what the client may be told. The durable_write functions wrap an engine call in a lambda and
 * pass it to run_controlled_durable_write, which supplies the fence and then judges two facts:
 * whether the fence ran and what the engine returned. A known commit is recorded in the
 * QueryControl before the commit-critical state is left. Failures come out as plain errors before
 * the fence, as a CommitOutcome when the commit is known, and as OutcomeUnknown when it can't be
 * told.
 */
#include "query/src/session/durable_write.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/table_renaming.h"
#include "core/include/security/principal.h"
#include "core/include/security/security_catalog.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/database/catalog_access.h"

namespace rerazuder::query {

namespace {

QueryError outcome_unknown(const QueryControl& control, std::string message) {
    return QueryError::of(OutcomeUnknown{control.query_id(), std::move(message)});
}

// The statement index stored with the epoch is what wrap_post_commit_error later compares with the
// current statement.
void record_commit(QueryControl& control, std::uint64_t epoch) {
    control.record_statement_commit(control.status().statement_index, epoch);
}

}  // namespace

// Copies the commit progress as it is now, so record_commit has to run first for the error to
// carry the new epoch.
QueryError commit_outcome_error(const QueryControl& control, std::string message) {
    CommitOutcome outcome;
    outcome.query_id = control.query_id();
    outcome.commit = control.commit_progress().fields;
    outcome.completed_statements = control.completed_statements();
    outcome.statement_index = control.statement_index();
    outcome.message = std::move(message);
    return QueryError::of(std::move(outcome));
}

// When entry is refused, the entering event has already gone out and no entered event follows, so
// observers can't count on the pair.
QueryResult<void> enter_commit_critical_observed(const ObserverSlot& observer, const RegisteredQuery& query) {
    observer.notify(kEventCommitCriticalEntering);
    if (auto entered = query.control->enter_commit_critical(); !entered) return entered;
    observer.notify(kEventCommitCriticalEntered);
    return {};
}

core::Error query_error_to_engine_error(const QueryError& error) {
    if (error.is(QueryError::Kind::Core)) return error.core_error();
    return core::Error::other(to_string(error));
}

QueryError settle_durable_write(const RegisteredQuery& query, const core::Error& engine_error) {
    QueryControl& control = *query.control;
    std::string message = engine_error.message();
    // A failure to leave is added to the text instead of being returned, because the unknown
    // outcome is what the caller must learn.
    if (auto left = control.leave_commit_critical(); !left) message += "; " + to_string(left.error());
    control.mark_outcome_unknown();
    return outcome_unknown(control, std::move(message));
}

QueryResult<std::uint64_t> run_controlled_durable_write(const ObserverSlot& observer, const RegisteredQuery& query,
                                                        const DurableOperation& operation, EpochRule rule) {
    QueryControl& control = *query.control;
    // Stops a cancelled statement before the engine operation is called at all.
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    bool fenced = false;
    // Captures locals by reference, so the operation must not keep the hook beyond its own return.
    const core::DurableWriteHook fence = [&]() -> core::Result<void> {
        if (auto entered = enter_commit_critical_observed(observer, query); !entered) {
            return core::fail(query_error_to_engine_error(entered.error()));
        }
        // Set only after the state was entered. A refused fence leaves it false and hands the
        // engine an error, which should make the operation stop before its commit point.
        fenced = true;
        return {};
    };
    auto result = operation(fence);

    // Under ZeroIsNoChange, an unfenced 0 returns 0 and records nothing. Under Required, the same
    // 0 is treated as an epoch and, with no fence, ends as an unknown outcome with
    // "epoch=Some(0)".
    if (result && *result == 0 && rule == EpochRule::ZeroIsNoChange) {
        if (!fenced) {
            if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
            return 0;
        }
        // The result of leaving is dropped because an unknown outcome is returned either way.
        if (control.state() == QueryState::CommitCritical) (void)control.leave_commit_critical();
        control.mark_outcome_unknown();
        return fail(outcome_unknown(
            control, "controlled durable write returned inconsistent fence/epoch state (fenced=true, epoch=None)"));
    }
    // The normal path: for epoch 42, record 42, leave the critical state, send the recorded event,
    // return 42. Recording comes first so that a failure to leave still reports the commit. No
    // checkpoint follows, as a cancellation can't undo the write.
    if (result && fenced) {
        record_commit(control, *result);
        if (auto left = control.leave_commit_critical(); !left) {
            return fail(commit_outcome_error(control, to_string(left.error())));
        }
        observer.notify(kEventCommitRecorded);
        return *result;
    }
    // Success without the fence contradicts the protocol, so the epoch goes into the message only
    // and isn't recorded as a commit.
    if (result) {
        if (control.state() == QueryState::CommitCritical) (void)control.leave_commit_critical();
        control.mark_outcome_unknown();
        return fail(outcome_unknown(
            control, fmt::format("controlled durable write returned inconsistent fence/epoch state (fenced=false, "
                                 "epoch=Some({}))",
                                 *result)));
    }
    const core::Error& error = result.error();
    // The engine failed after its commit took effect, so the error's epoch is recorded just as on
    // success. This is tested before the fenced case below, which would otherwise report a known
    // commit as unknown.
    if (error.is(core::ErrorKind::DurableCommit)) {
        record_commit(control, error.epoch());
        // Held back so that the recorded event is sent whether or not leaving succeeds.
        std::optional<QueryError> left_error;
        if (control.state() == QueryState::CommitCritical) {
            if (auto left = control.leave_commit_critical(); !left) left_error = std::move(left.error());
        }
        observer.notify(kEventCommitRecorded);
        if (left_error) return fail(commit_outcome_error(control, error.text() + "; " + to_string(*left_error)));
        // A cancellation or a passed deadline is returned as its own error here. The commit is
        // already recorded, so wrap_post_commit_error can still turn it into a CommitOutcome.
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(commit_outcome_error(control, error.text()));
    }
    // Past the fence, an ordinary engine error doesn't tell whether the write landed, so it can't
    // be passed on as a plain failure.
    if (fenced || control.state() == QueryState::CommitCritical) return fail(settle_durable_write(query, error));
    // The fence wasn't passed, so this is a plain failure. The checkpoint goes first because the
    // engine's error may only echo a refused fence, and the query's own error says more.
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return fail(QueryError::core(error));
}

QueryResult<std::uint64_t> durable_write_ctas_publish(SqlSession& session, const RegisteredQuery& query,
                                                      const core::Database& database,
                                                      const std::string& building_name,
                                                      const std::string& final_name,
                                                      std::optional<core::MaterializedViewEntry> view) {
    return run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        // Moving the entry out is sound only because run_controlled_durable_write calls the
        // operation once; a retry would publish a moved-from entry.
        if (view) return core::publish_materialized_view(database, building_name, final_name, std::move(*view), fence);
        return core::publish_ctas_rename(database, building_name, final_name, fence);
    });
}

QueryResult<std::uint64_t> durable_write_materialized_view_refresh(
    SqlSession& session, const RegisteredQuery& query, const core::Database& database,
    const std::string& building_name, const std::string& table_name,
    std::optional<core::MaterializedViewEntry> view, std::optional<std::uint64_t> copied_at_write_count) {
    return run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        // The same single-call rule applies to the view moved here.
        return core::replace_table_with_rebuilt(database, building_name, table_name, std::move(view), fence,
                                                copied_at_write_count);
    });
}

namespace {

QueryResult<std::uint64_t> commit_prepared(SqlSession& session, const RegisteredQuery& query,
                                           core::CoreTransaction& txn) {
    return run_controlled_durable_write(
        session.observer, query, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
            core::CommitExecution execution;
            execution.scope = query.control->scope();
            // Without this hook, a successful commit would come back unfenced and be reported as
            // an unknown outcome.
            execution.durable_write_hook = fence;
            auto summary = core::commit_transaction(txn, &execution);
            if (!summary) return core::fail(std::move(summary.error()));
            return summary->epoch;
        });
}

// Edits a local copy of the security catalog and writes the whole of it back, so the other
// settings in the copy are written again too.
QueryResult<void> replace_row_security(SqlSession& session, const RegisteredQuery& query,
                                       const core::Database& database, const std::string& table, bool enable) {
    core::SecurityCatalog security = core::security_catalog(database);
    auto& tables = security.rls_tables;
    if (enable) {
        tables.push_back(table);
    } else {
        // Removes each entry equal to the table, repeats included. A table that isn't listed
        // leaves the list unchanged, and the write still runs.
        tables.erase(std::remove(tables.begin(), tables.end(), table), tables.end());
    }
    const std::optional<core::Principal> principal = session_principal(session);
    auto written = run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        return core::set_security_policy(database, security, principal, fence);
    });
    // The epoch is dropped on success; it's already recorded in the query's control.
    if (!written) return fail(std::move(written.error()));
    return {};
}

}  // namespace

// Does the same as durable_write_materialized_view_delta; a change to the commit belongs in
// commit_prepared, where both get it.
QueryResult<std::uint64_t> durable_write_materialized_view_delta_b(SqlSession& session, const RegisteredQuery& query,
                                                                   core::CoreTransaction& txn) {
    return commit_prepared(session, query, txn);
}

QueryResult<std::uint64_t> durable_write_materialized_view_delta(SqlSession& session, const RegisteredQuery& query,
                                                                 core::CoreTransaction& txn) {
    return commit_prepared(session, query, txn);
}

QueryResult<void> durable_write_alter_table(SqlSession& session, const RegisteredQuery& query,
                                            const core::Database& database, const std::string& table) {
    // The last argument is the whole difference from durable_write_alter_table_b: true adds the
    // table to the row-security list, false takes it out.
    return replace_row_security(session, query, database, table, true);
}

QueryResult<void> durable_write_alter_table_b(SqlSession& session, const RegisteredQuery& query,
                                              const core::Database& database, const std::string& table) {
    return replace_row_security(session, query, database, table, false);
}

QueryResult<void> durable_write_rename_table(SqlSession& session, const RegisteredQuery& query,
                                             const core::Database& database, const std::string& name,
                                             const std::string& new_name) {
    auto written = run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        return core::rename_table_guarded(database, name, new_name, fence);
    });
    if (!written) return fail(std::move(written.error()));
    return {};
}

QueryError wrap_post_commit_error(const QueryControl& control, QueryError error) {
    // These two already state what is known of the commit, and wrapping them again would bury that
    // in a message.
    if (error.is(QueryError::Kind::CommitOutcome) || error.is(QueryError::Kind::OutcomeUnknown)) return error;
    const auto last = control.commit_progress().fields.last_commit_statement_index;
    // If statement 1 committed and statement 2 fails before committing, the last index is 1 and
    // the current one 2, so the error stays as it is. Had statement 2 committed first, both would
    // be 2 and the error would become a CommitOutcome.
    if (!last || *last != control.statement_index()) return error;
    return commit_outcome_error(control, to_string(error));
}

}  // namespace rerazuder::query
