#include "query/src/session/query_states.h"

namespace rerazuder::query {

std::string_view state_text(QueryState state) {
    switch (state) {
        case QueryState::Queued: return "Queued";
        case QueryState::Planning: return "Planning";
        case QueryState::Executing: return "Executing";
        case QueryState::Streaming: return "Streaming";
        case QueryState::Serializing: return "Serializing";
        case QueryState::CommitCritical: return "CommitCritical";
        case QueryState::Cancelling: return "Cancelling";
        case QueryState::Completed: return "Completed";
        case QueryState::Failed: return "Failed";
        case QueryState::Cancelled: return "Cancelled";
    }
    return "Failed";
}

std::string_view state_status_name(QueryState state) {
    switch (state) {
        case QueryState::Queued: return "queued";
        case QueryState::Planning: return "planning";
        case QueryState::Executing: return "executing";
        case QueryState::Streaming: return "streaming";
        case QueryState::Serializing: return "serializing";
        case QueryState::CommitCritical: return "commit_critical";
        case QueryState::Cancelling: return "cancelling";
        case QueryState::Completed: return "completed";
        case QueryState::Failed: return "failed";
        case QueryState::Cancelled: return "cancelled";
    }
    return "failed";
}

std::string_view reason_status_name(core::CancellationReason reason) {
    switch (reason) {
        case core::CancellationReason::None: return "none";
        case core::CancellationReason::ClientRequest: return "client_request";
        case core::CancellationReason::Deadline: return "deadline";
        case core::CancellationReason::ClientDisconnected: return "client_disconnected";
        case core::CancellationReason::SessionClosed: return "session_closed";
        case core::CancellationReason::ServerShutdown: return "server_shutdown";
    }
    return "none";
}

std::string_view category_name(TerminalErrorCategory category) {
    switch (category) {
        case TerminalErrorCategory::Cancellation: return "cancellation";
        case TerminalErrorCategory::Deadline: return "deadline";
        case TerminalErrorCategory::ResultLimit: return "result_limit";
        case TerminalErrorCategory::Serialization: return "serialization";
        case TerminalErrorCategory::Execution: return "execution";
    }
    return "execution";
}

std::string_view serialization_name(SerializationPhase phase) {
    switch (phase) {
        case SerializationPhase::NotStarted: return "not_started";
        case SerializationPhase::InProgress: return "in_progress";
        case SerializationPhase::Succeeded: return "succeeded";
        case SerializationPhase::Failed: return "failed";
    }
    return "failed";
}

std::string_view durable_outcome_name(DurableOutcome outcome) {
    switch (outcome) {
        case DurableOutcome::OutcomeUnknown: return "outcome_unknown";
        case DurableOutcome::Completed: return "completed";
        case DurableOutcome::FailedBeforeCommit: return "failed_before_commit";
        case DurableOutcome::CancelledBeforeCommit: return "cancelled_before_commit";
        case DurableOutcome::DeadlineBeforeCommit: return "deadline_before_commit";
        case DurableOutcome::Committed: return "committed";
        case DurableOutcome::CommittedWithError: return "committed_with_error";
        case DurableOutcome::PartiallyCommitted: return "partially_committed";
        case DurableOutcome::CancelledAfterCommit: return "cancelled_after_commit";
        case DurableOutcome::DeadlineAfterCommit: return "deadline_after_commit";
    }
    return "outcome_unknown";
}

DurableOutcome compute_durable_outcome(const OutcomeInputs& in) {
    if (!is_terminal(in.state)) return DurableOutcome::OutcomeUnknown;
    if (in.fixed_outcome != kOutcomeUnset && in.fixed_outcome <= 9) {
        return static_cast<DurableOutcome>(in.fixed_outcome);
    }
    const bool deadline = in.reason == core::CancellationReason::Deadline;
    switch (in.state) {
        case QueryState::Completed: return in.committed ? DurableOutcome::Committed : DurableOutcome::Completed;
        case QueryState::Cancelled:
            if (in.committed) return deadline ? DurableOutcome::DeadlineAfterCommit : DurableOutcome::CancelledAfterCommit;
            return deadline ? DurableOutcome::DeadlineBeforeCommit : DurableOutcome::CancelledBeforeCommit;
        default:
            if (!in.committed) return DurableOutcome::FailedBeforeCommit;
            if (in.last_commit_statement_index && *in.last_commit_statement_index < in.statement_index) {
                return DurableOutcome::PartiallyCommitted;
            }
            return DurableOutcome::CommittedWithError;
    }
}

std::string_view cancel_outcome_name(CancelOutcome outcome) {
    switch (outcome) {
        case CancelOutcome::Accepted: return "accepted";
        case CancelOutcome::AlreadyCancelling: return "already_cancelling";
        case CancelOutcome::TooLate: return "too_late";
        case CancelOutcome::AlreadyFinished: return "already_finished";
        case CancelOutcome::NotFound: return "not_found";
    }
    return "not_found";
}

}  // namespace rerazuder::query
