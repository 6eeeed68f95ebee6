/*
 * Turns failures of the SQL layer into kit errors and ends statements whose results the kit was
 * converting. An error is first mapped by its kind alone, which also copies the commit progress
 * that some kinds carry. When the query's status is known, a second step fills gaps from it and
 * may replace the kind, so that a commit or an unknown outcome is not hidden behind an ordinary
 * failure. The functions that end a statement rest on the same conversion: success has to pass a
 * last checkpoint and reach a completed state, and whatever stops it comes back as an enriched
 * error.
 */
#include "kit/src/db/sql_errors.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "query/include/session/query_control.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/query_registry.h"
#include "query/include/session/query_states.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/sql_session.h"
#include "query/include/session/statement_execution.h"

namespace rerazuder::kit {

namespace {

using query::QueryError;
using Kind = QueryError::Kind;

// The completed count and statement index come as separate arguments because errors and statuses
// keep them beside the commit fields, not inside them.
SqlCommitProgress progress_of(const query::CommitFields& commit, std::uint64_t completed, std::uint64_t index) {
    SqlCommitProgress progress;
    progress.committed = commit.committed;
    progress.committed_statements = commit.committed_statements;
    progress.last_commit_epoch = commit.last_commit_epoch;
    progress.first_commit_statement_index = commit.first_commit_statement_index;
    progress.last_commit_statement_index = commit.last_commit_statement_index;
    progress.completed_statements = completed;
    progress.statement_index = index;
    return progress;
}

// `query_id` is nullopt for errors that name no query; kit_error_from_sql_outcome can fill it in
// later for some kinds.
KitError sql_error(KitErrorKind kind, std::optional<std::string> query_id, std::string message) {
    KitError error = KitError::with_message(kind, std::move(message));
    error.query_id = std::move(query_id);
    return error;
}

// The kinds for which kit_error_from_sql_outcome fills in a missing cancellation reason and server
// state. A kind left out, such as Storage or a validation error, keeps its detail as it was, so a
// new kind that should show these has to be listed here.
bool carries_detail(KitErrorKind kind) {
    switch (kind) {
        case KitErrorKind::QueryCancelled:
        case KitErrorKind::DeadlineExceeded:
        case KitErrorKind::QueryIdConflict:
        case KitErrorKind::QueryRegistryFull:
        case KitErrorKind::CommitOutcome:
        case KitErrorKind::QueryFailed:
        case KitErrorKind::RemoteProtocol:
        case KitErrorKind::ResultLimitExceeded:
        case KitErrorKind::Serialization:
        case KitErrorKind::OutcomeUnknown:
        case KitErrorKind::TransactionAborted:
        case KitErrorKind::Transport: return true;
        default: return false;
    }
}

SqlErrorDetail status_detail(const query::QueryStatus& status) {
    SqlErrorDetail detail;
    detail.cancellation_reason = std::string(query::reason_status_name(status.cancellation_reason));
    detail.server_state = std::string(query::state_status_name(status.state));
    return detail;
}

// Brings an error's progress up to the status without losing a commit that either side knows of:
// the larger committed count wins, the committed flag stays set once set, and an epoch or index is
// replaced only when the status has one. With 2 committed statements in the error and 1 in the
// status, the result is 2. The completed count and the current index are simply the status's.
void merge_progress(SqlCommitProgress& progress, const query::QueryStatus& status) {
    const query::CommitFields& fields = status.progress.fields;
    progress.committed_statements = std::max(progress.committed_statements.value_or(0), fields.committed_statements);
    if (fields.last_commit_epoch) progress.last_commit_epoch = fields.last_commit_epoch;
    if (fields.first_commit_statement_index) progress.first_commit_statement_index = fields.first_commit_statement_index;
    if (fields.last_commit_statement_index) progress.last_commit_statement_index = fields.last_commit_statement_index;
    progress.completed_statements = status.completed_statements;
    progress.statement_index = status.statement_index;
    progress.committed = progress.committed || fields.committed;
}

}  // namespace

std::string query_id_text(const query::QueryId& id) { return query::query_id_to_string(id); }

SqlCommitProgress progress_of_status(const query::QueryStatus& status) {
    return progress_of(status.progress.fields, status.completed_statements, status.statement_index);
}

// Maps by kind alone, with no look at the registry. Kinds that carry commit fields have them
// copied into the progress, so the error is useful even where no status can be found.
KitError kit_error_from_query_error(const QueryError& error) {
    switch (error.kind()) {
        case Kind::Core: return kit_error_from_core_error(error.core_error());
        case Kind::Arrow:
        case Kind::QueryEngine: return KitError::with_message(KitErrorKind::Storage, error.text());
        case Kind::Schema: return KitError::validation(error.text());
        case Kind::QueryCancelled: {
            const auto& c = *error.as<query::QueryCancelled>();
            const std::string reason(query::reason_status_name(c.reason));
            KitError out = sql_error(KitErrorKind::QueryCancelled, query_id_text(c.query_id), "");
            out.reason = reason;
            out.progress = progress_of(c.commit, c.completed_statements, c.cancelled_statement_index);
            // Set here as well as in `reason`, so the later enrichment finds it present and does
            // not overwrite it with the status's reason.
            out.detail.cancellation_reason = reason;
            return out;
        }
        case Kind::DeadlineExceeded: {
            const auto& d = *error.as<query::DeadlineExceeded>();
            KitError out = sql_error(KitErrorKind::DeadlineExceeded, query_id_text(d.query_id), "");
            out.timeout_ms = d.timeout_ms;
            out.progress = progress_of(d.commit, d.completed_statements, d.cancelled_statement_index);
            // This error supplies no reason to copy, so the fixed word stands in the detail and is
            // likewise kept by the later enrichment.
            out.detail.cancellation_reason = "deadline";
            return out;
        }
        case Kind::QueryIdConflict: {
            // The id serves both as the error's query id and as its whole message.
            const std::string id = query_id_text(error.as<query::QueryIdConflict>()->query_id);
            return sql_error(KitErrorKind::QueryIdConflict, id, id);
        }
        case Kind::QueryRegistryFull:
            return sql_error(KitErrorKind::QueryRegistryFull, std::nullopt, "SQL query registry is full");
        case Kind::ResultLimitExceeded: {
            const auto& r = *error.as<query::ResultLimitExceeded>();
            KitError out = sql_error(KitErrorKind::ResultLimitExceeded, query_id_text(r.query_id), r.message);
            out.progress = progress_of(r.commit, r.completed_statements, r.statement_index);
            return out;
        }
        case Kind::TransactionAborted:
            return sql_error(KitErrorKind::TransactionAborted, std::nullopt,
                             "ROLLBACK or ROLLBACK TO SAVEPOINT is required");
        case Kind::CommitOutcome: {
            const auto& c = *error.as<query::CommitOutcome>();
            KitError out = sql_error(KitErrorKind::CommitOutcome, query_id_text(c.query_id), c.message);
            out.code = "COMMIT_OUTCOME";
            out.progress = progress_of(c.commit, c.completed_statements, c.statement_index);
            return out;
        }
        case Kind::OutcomeUnknown: {
            const auto& u = *error.as<query::OutcomeUnknown>();
            return sql_error(KitErrorKind::OutcomeUnknown, query_id_text(u.query_id), u.message);
        }
        case Kind::NoSqlTransaction:
        case Kind::SavepointNotFound:
        case Kind::InvalidQueryState: return KitError::with_message(KitErrorKind::Storage, query::to_string(error));
    }
    // The switch has no default, so compilers can warn when a new kind is not handled; a value
    // outside the listed kinds ends up here.
    return KitError::with_message(KitErrorKind::Storage, query::to_string(error));
}

// The order of the tests decides the answer. An unknown outcome comes first and overrides every
// kind, then come the kinds that keep their identity and only gain an id or progress, and last the
// remaining kinds, which a commit turns into CommitOutcome.
KitError kit_error_from_sql_outcome(const QueryError& error, const std::optional<query::QueryStatus>& status) {
    KitError k = kit_error_from_query_error(error);
    if (!status) return k;
    const std::string status_id = query_id_text(status->query_id);
    if (carries_detail(k.kind)) {
        // Only gaps are filled: what the error itself said about the reason or state is closer to
        // the failure than the status read afterwards.
        if (!k.detail.cancellation_reason) {
            k.detail.cancellation_reason = std::string(query::reason_status_name(status->cancellation_reason));
        }
        if (!k.detail.server_state) k.detail.server_state = std::string(query::state_status_name(status->state));
    }
    // Tested before the switch, so even a cancellation or deadline becomes OutcomeUnknown here.
    // The new error keeps the text and takes its id and detail from the status; the progress of
    // the first error is not carried over.
    if (status->outcome_unknown) {
        KitError unknown = sql_error(KitErrorKind::OutcomeUnknown, status_id, k.text());
        unknown.detail = status_detail(*status);
        return unknown;
    }
    switch (k.kind) {
        case KitErrorKind::QueryCancelled:
        // These kinds stay as they are even after a commit; the caller learns of the commit from
        // the merged progress.
        case KitErrorKind::DeadlineExceeded: merge_progress(k.progress, *status); return k;
        case KitErrorKind::CommitOutcome:
            if (k.query_id == "unknown") k.query_id = status_id;
            merge_progress(k.progress, *status);
            return k;
        case KitErrorKind::ResultLimitExceeded:
        case KitErrorKind::Serialization:
            if (!k.query_id) k.query_id = status_id;
            merge_progress(k.progress, *status);
            return k;
        case KitErrorKind::OutcomeUnknown:
            if (k.query_id == "unknown") k.query_id = status_id;
            return k;
        case KitErrorKind::TransactionAborted:
            if (!k.query_id) k.query_id = status_id;
            return k;
        default: break;
    }
    // For the remaining kinds a commit changes the meaning. If statement 1 committed and statement
    // 3 failed with a storage error, the caller gets CommitOutcome with the storage error's text
    // and the status's progress, since running the whole batch again would repeat statement 1.
    // Without a commit the error stays as converted.
    if (!status->progress.fields.committed) return k;
    KitError committed = sql_error(KitErrorKind::CommitOutcome, status_id, k.text());
    committed.code = "COMMIT_OUTCOME";
    committed.progress = progress_of_status(*status);
    committed.detail = status_detail(*status);
    return committed;
}

// Loops until the query is in a state that may complete, because other threads can change the
// state between two reads. Each turn runs the checkpoint first, so a cancellation is noticed
// before any attempt to complete.
KitResult<void> complete_sql_statement(query::SqlSession& session, query::FinishedSqlStatement& statement) {
    const std::shared_ptr<query::QueryControl>& control = statement.control();
    for (;;) {
        if (auto checked = control->query_checkpoint(); !checked) {
            // Taken before finish_failed, so the error describes the query as it was when the
            // checkpoint refused.
            const query::QueryStatus status = control->status();
            statement.finish_failed();
            return kit_fail(kit_error_from_sql_outcome(checked.error(), status));
        }
        const query::QueryState state = control->state();
        // The registered query's completion ends a serializing query in one
        // step (its last phase accounted as this transition would).
        if (state == query::QueryState::Serializing) break;
        if (state == query::QueryState::CommitCritical) {
            // A false result means the state was no longer CommitCritical; the loop reads it again
            // and does not assume the query completed.
            if (control->transition(state, query::QueryState::Completed)) break;
            continue;
        }
        // A cancellation is under way but not settled. Giving up the processor lets it proceed,
        // and the next turn's checkpoint or state decides.
        if (state == query::QueryState::Cancelling) {
            std::this_thread::yield();
            continue;
        }
        if (state == query::QueryState::Completed) break;
        const QueryError invalid = QueryError::invalid_query_state(
            fmt::format("query {} cannot complete output conversion from {}", query_id_text(control->query_id()),
                        query::state_status_name(state)));
        // Copied before finish_query marks the query as failed, so the error still shows the state
        // that made completion impossible.
        const query::QueryStatus status = control->status();
        query::finish_query(query::RegisteredQuery{session.registry, control}, query::QueryState::Failed,
                            query::QueryFailure::error_code("INVALID_QUERY_STATE",
                                                            query::TerminalErrorCategory::Execution));
        statement.finish_failed();
        return kit_fail(kit_error_from_sql_outcome(invalid, status));
    }
    // The status is read again here, after the attempt, so the error reflects what completing the
    // query left behind, including a commit.
    if (auto done = statement.complete_registered_query(); !done) {
        return kit_fail(kit_error_from_sql_outcome(done.error(), control->status()));
    }
    return {};
}

// Expects a `failure` that the conversion produced. Cancellations, deadlines and every other kind
// without its own case end as a plain failure.
void finish_failed_sql_statement(query::FinishedSqlStatement& statement, const KitError& failure) {
    switch (failure.kind) {
        case KitErrorKind::ResultLimitExceeded: statement.finish_result_limit(); break;
        case KitErrorKind::Serialization: statement.finish_serialization_failure(); break;
        default: statement.finish_failed(); break;
    }
}

}  // namespace rerazuder::kit
