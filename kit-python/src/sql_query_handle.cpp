#include "kit-python/src/sql_query_handle.h"

#include <array>
#include <string>
#include <utility>

#include "kit-python/src/conversions.h"
#include "kit-python/src/database_sql.h"
#include "kit-python/src/kit_errors.h"
#include "query/include/session/query_control.h"
#include "query/include/session/query_id.h"
#include "query/include/session/query_states.h"
#include "query/include/session/session_seams.h"

namespace rerazuder::kitpy {
namespace {

using Entry = std::pair<const char*, Outcome>;

Outcome optional_count(const std::optional<std::uint64_t>& value) {
    return py_optional(value, [](std::uint64_t v) { return py_int(v); });
}

// A dict with the entries' keys in order; the first value that could not be
// made is the error.
template <std::size_t N>
Outcome ordered_dict(std::array<Entry, N>& entries) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) {
        return tl::unexpected(PyErr::fetch());
    }
    for (auto& [key, value] : entries) {
        if (!value) {
            return tl::unexpected(std::move(value.error()));
        }
        if (PyDict_SetItemString(dict.get(), key, value->get()) < 0) {
            return tl::unexpected(PyErr::fetch());
        }
    }
    return dict;
}

// An ended query's outcome name, "running" or "committed" while it lives.
std::string_view status_name(const query::QueryStatus& status) {
    if (!query::is_terminal(status.state)) {
        return status.progress.fields.committed ? "committed" : "running";
    }
    return query::durable_outcome_name(query::durable_outcome_of(status));
}

// The answer a cancel would get in this state alone.
std::optional<std::string_view> cancel_outcome_of(query::QueryState state) {
    switch (state) {
        case query::QueryState::Cancelling: return "accepted";
        case query::QueryState::CommitCritical: return "too_late";
        case query::QueryState::Completed:
        case query::QueryState::Failed:
        case query::QueryState::Cancelled: return "already_finished";
        default: return std::nullopt;
    }
}

bool is_retryable(const std::optional<query::TerminalError>& error) {
    return error && (error->code == "IDEMPOTENCY_STORE_UNAVAILABLE" || error->code == "IDEMPOTENCY_STORE_FULL");
}

Outcome status_to_py(const query::QueryStatus& status) {
    const query::CommitFields& commit = status.progress.fields;
    const bool terminal = query::is_terminal(status.state);
    const std::string_view state = query::state_status_name(status.state);
    const std::string_view name = status_name(status);
    const std::optional<std::string_view> cancel = cancel_outcome_of(status.state);
    const std::optional<query::TerminalError>& error = status.terminal_error;
    auto text = [](std::string_view value) { return py_str(value); };

    std::array<Entry, 9> durable = {{
        {"committed", py_bool(commit.committed)},
        {"committed_statements", py_int(commit.committed_statements)},
        {"last_commit_epoch", optional_count(commit.last_commit_epoch)},
        {"first_commit_statement_index", optional_count(commit.first_commit_statement_index)},
        {"last_commit_statement_index", optional_count(commit.last_commit_statement_index)},
        {"serialization", py_str(query::serialization_name(status.serialization))},
        {"completed_statements", py_int(status.completed_statements)},
        {"statement_index", py_int(status.statement_index)},
        {"outcome_known", py_bool(!status.outcome_unknown)},
    }};
    Outcome durable_dict = ordered_dict(durable);
    std::array<Entry, 21> entries = {{
        {"query_id", py_str(query::query_id_to_string(status.query_id))},
        {"status", py_str(name)},
        {"state", py_str(state)},
        {"server_state", py_str(state)},
        {"terminal_state", terminal ? py_str(name) : py_none()},
        {"operation", py_str(status.operation.empty() ? std::string_view("UNKNOWN") : status.operation)},
        {"committed", py_bool(commit.committed)},
        {"committed_statements", py_int(commit.committed_statements)},
        {"last_commit_epoch", optional_count(commit.last_commit_epoch)},
        {"first_commit_statement_index", optional_count(commit.first_commit_statement_index)},
        {"last_commit_statement_index", optional_count(commit.last_commit_statement_index)},
        {"durable_outcome", std::move(durable_dict)},
        {"terminal_error_code", error ? py_str(error->code) : py_none()},
        {"terminal_error_category", error ? py_str(query::category_name(error->category)) : py_none()},
        {"completed_statements", py_int(status.completed_statements)},
        {"statement_index", py_int(status.statement_index)},
        {"cancel_outcome", py_optional(cancel, text)},
        {"cancellation_reason", py_str(query::reason_status_name(status.cancellation_reason))},
        {"outcome_unknown", py_bool(status.outcome_unknown)},
        {"outcome_known", py_bool(!status.outcome_unknown)},
        {"retryable", py_bool(is_retryable(error))},
    }};
    return ordered_dict(entries);
}

}  // namespace

SqlQueryState::~SqlQueryState() {
    if (worker && worker->thread && worker->session) {
        (void)worker->session->registry->cancel_query_by_id(query_id);
    }
}

std::optional<kit::SqlWorker> SqlQueryState::take_worker() {
    std::lock_guard held(lock);
    return std::exchange(worker, std::nullopt);
}

void SqlQueryState::release_hold() {
    std::optional<QueryHandleHold> taken;
    {
        std::lock_guard held(lock);
        taken = std::exchange(hold, std::nullopt);
    }
    // The last share may close the database: never under the lock.
    taken.reset();
}

bool SqlQueryState::has_ended() {
    const std::optional<query::QueryStatus> status = registry->lookup_query_status(query_id);
    return !status || query::is_terminal(status->state);
}

void release_ended_query_handles(DatabasePayload& database) {
    std::erase_if(database.query_states, [](const std::weak_ptr<SqlQueryState>& known) {
        const std::shared_ptr<SqlQueryState> state = known.lock();
        if (!state) return true;
        if (!state->has_ended()) return false;
        state->release_hold();
        return true;
    });
}

Outcome sql_query_handle_id(SqlQueryHandleObject& self) {
    return py_str(query::query_id_to_string(self.payload.state->query_id));
}

Outcome sql_query_handle_cancel(SqlQueryHandleObject& self) {
    SqlQueryState& state = *self.payload.state;
    const query::CancelOutcome outcome = state.registry->cancel_query_by_id(state.query_id);
    // A cancelled statement stops at its next check and writes nothing more.
    if (outcome != query::CancelOutcome::TooLate) state.release_hold();
    return py_str(query::cancel_outcome_name(outcome));
}

Outcome sql_query_handle_status(SqlQueryHandleObject& self) {
    SqlQueryState& state = *self.payload.state;
    std::optional<query::QueryStatus> status = state.registry->lookup_query_status(state.query_id);
    if (!status) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "SQL query status is not retained"));
    }
    if (query::is_terminal(status->state)) state.release_hold();
    return status_to_py(*status);
}

Outcome sql_query_handle_result(SqlQueryHandleObject& self) {
    SqlQueryState& state = *self.payload.state;
    // Taken before the wait: whatever this call ends with, later calls find
    // the slot empty.
    std::optional<kit::SqlWorker> worker = state.take_worker();
    if (!worker) {
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "SQL query result already consumed"));
    }
    Outcome rows = sql_rows_to_py(*worker, state.max_output_rows, state.max_output_bytes);
    state.release_hold();
    return rows;
}

}  // namespace rerazuder::kitpy
