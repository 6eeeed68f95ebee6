#pragma once

// The vocabularies of a registered query: lifecycle states, terminal error
// categories, result-conversion phases, durable outcomes and cancel
// outcomes, with the texts messages and status reports use.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/include/execution.h"

namespace rerazuder::query {

enum class QueryState : std::uint8_t {
    Queued = 0,
    Planning = 1,
    Executing = 2,
    Streaming = 3,
    Serializing = 4,
    CommitCritical = 5,
    Cancelling = 6,
    Completed = 7,
    Failed = 8,
    Cancelled = 9,
};

// A stored byte above 9 reads as Failed.
constexpr QueryState state_from_byte(std::uint8_t byte) {
    return byte > 9 ? QueryState::Failed : static_cast<QueryState>(byte);
}
constexpr bool is_terminal(QueryState state) { return state >= QueryState::Completed; }

// "Queued", "CommitCritical", ...: the form messages use.
std::string_view state_text(QueryState state);
// "queued", "commit_critical", ...: the form status reports use.
std::string_view state_status_name(QueryState state);
// "none", "client_request", ...
std::string_view reason_status_name(core::CancellationReason reason);

enum class TerminalErrorCategory : std::uint8_t {
    Cancellation = 0,
    Deadline = 1,
    ResultLimit = 2,
    Serialization = 3,
    Execution = 4,
};
std::string_view category_name(TerminalErrorCategory category);

enum class SerializationPhase : std::uint8_t { NotStarted = 0, InProgress = 1, Succeeded = 2, Failed = 3 };
std::string_view serialization_name(SerializationPhase phase);

// How a finished query ended with respect to durability; a query's own
// byte holds kOutcomeUnset until mark_outcome_unknown fixes it.
enum class DurableOutcome : std::uint8_t {
    OutcomeUnknown = 0,
    Completed = 1,
    FailedBeforeCommit = 2,
    CancelledBeforeCommit = 3,
    DeadlineBeforeCommit = 4,
    Committed = 5,
    CommittedWithError = 6,
    PartiallyCommitted = 7,
    CancelledAfterCommit = 8,
    DeadlineAfterCommit = 9,
};
inline constexpr std::uint8_t kOutcomeUnset = 255;
std::string_view durable_outcome_name(DurableOutcome outcome);

// The inputs of the outcome rule, as a status holds them.
struct OutcomeInputs {
    QueryState state = QueryState::Queued;
    std::uint8_t fixed_outcome = kOutcomeUnset;
    bool committed = false;
    std::optional<std::uint64_t> last_commit_statement_index;
    std::uint64_t statement_index = 0;
    core::CancellationReason reason = core::CancellationReason::None;
};
// Not terminal: OutcomeUnknown; a fixed byte wins; otherwise by state,
// commits and reason.
DurableOutcome compute_durable_outcome(const OutcomeInputs& inputs);

enum class CancelOutcome : std::uint8_t {
    Accepted = 0,
    AlreadyCancelling = 1,
    TooLate = 2,
    AlreadyFinished = 3,
    NotFound = 4,
};
// "accepted", "already_cancelling", "too_late", "already_finished", "not_found".
std::string_view cancel_outcome_name(CancelOutcome outcome);

}  // namespace rerazuder::query
