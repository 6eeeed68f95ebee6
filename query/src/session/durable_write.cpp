#include "query/src/session/durable_write.h"

#include <fmt/format.h>

#include "core/include/ddl.h"

namespace rerazuder::query {

namespace {

QueryError outcome_unknown(const QueryControl& control, std::string message) {
    return QueryError::of(OutcomeUnknown{control.query_id(), std::move(message)});
}

void record_commit(QueryControl& control, std::uint64_t epoch) {
    control.record_statement_commit(control.status().statement_index, epoch);
}

}  // namespace

QueryError commit_outcome_error(const QueryControl& control, std::string message) {
    CommitOutcome outcome;
    outcome.query_id = control.query_id();
    outcome.commit = control.commit_progress().fields;
    outcome.completed_statements = control.completed_statements();
    outcome.statement_index = control.statement_index();
    outcome.message = std::move(message);
    return QueryError::of(std::move(outcome));
}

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
    if (auto left = control.leave_commit_critical(); !left) message += "; " + to_string(left.error());
    control.mark_outcome_unknown();
    return outcome_unknown(control, std::move(message));
}

QueryResult<std::uint64_t> run_controlled_durable_write(const ObserverSlot& observer, const RegisteredQuery& query,
                                                        const DurableOperation& operation) {
    QueryControl& control = *query.control;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    bool fenced = false;
    const core::DurableWriteHook fence = [&]() -> core::Result<void> {
        if (auto entered = enter_commit_critical_observed(observer, query); !entered) {
            return core::fail(query_error_to_engine_error(entered.error()));
        }
        fenced = true;
        return {};
    };
    auto result = operation(fence);

    if (result && fenced) {
        record_commit(control, *result);
        if (auto left = control.leave_commit_critical(); !left) {
            return fail(commit_outcome_error(control, to_string(left.error())));
        }
        observer.notify(kEventCommitRecorded);
        return *result;
    }
    if (result) {
        if (control.state() == QueryState::CommitCritical) (void)control.leave_commit_critical();
        control.mark_outcome_unknown();
        return fail(outcome_unknown(
            control, fmt::format("controlled durable write returned inconsistent fence/epoch state (fenced=false, "
                                 "epoch=Some({}))",
                                 *result)));
    }
    const core::Error& error = result.error();
    if (error.is(core::ErrorKind::DurableCommit)) {
        record_commit(control, error.epoch());
        std::optional<QueryError> left_error;
        if (control.state() == QueryState::CommitCritical) {
            if (auto left = control.leave_commit_critical(); !left) left_error = std::move(left.error());
        }
        observer.notify(kEventCommitRecorded);
        if (left_error) return fail(commit_outcome_error(control, error.text() + "; " + to_string(*left_error)));
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(commit_outcome_error(control, error.text()));
    }
    if (fenced || control.state() == QueryState::CommitCritical) return fail(settle_durable_write(query, error));
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return fail(QueryError::core(error));
}

QueryResult<std::uint64_t> durable_write_ctas_publish(SqlSession& session, const RegisteredQuery& query,
                                                      const core::Database& database,
                                                      const std::string& building_name,
                                                      const std::string& final_name) {
    return run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        return core::publish_ctas_rename(database, building_name, final_name, fence);
    });
}

QueryResult<std::uint64_t> durable_write_materialized_view_refresh(
    SqlSession& session, const RegisteredQuery& query, const core::Database& database,
    const std::string& building_name, const std::string& table_name,
    std::optional<core::MaterializedViewEntry> view) {
    return run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        return core::replace_table_with_rebuilt(database, building_name, table_name, std::move(view), fence);
    });
}

}  // namespace rerazuder::query
