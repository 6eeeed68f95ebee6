#include "core/src/commit/txn_state.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

bool accepts(const TxnState& current, const TxnState& next) {
    if (std::holds_alternative<txn_state::Active>(current)) {
        return std::holds_alternative<txn_state::Preparing>(next) || std::holds_alternative<txn_state::Aborted>(next);
    }
    if (std::holds_alternative<txn_state::Preparing>(current)) {
        return !std::holds_alternative<txn_state::Active>(next) && !std::holds_alternative<txn_state::Preparing>(next);
    }
    if (std::holds_alternative<txn_state::Committing>(current)) {
        return std::holds_alternative<txn_state::Committed>(next);
    }
    return false;
}

AbortReason::Kind reason_kind(std::uint8_t failure_kind) {
    switch (failure_kind) {
        case 1: return AbortReason::Kind::Conflict;
        case 2: return AbortReason::Kind::Rejected;
        case 3: return AbortReason::Kind::Interrupted;
        case 4: return AbortReason::Kind::Failed;
    }
    platform::invariant_failed("unknown commit failure kind");
}

}  // namespace

std::optional<CommitFailure> classify_commit_failure(const Error& error) {
    switch (error.kind()) {
        case ErrorKind::Schema:
        case ErrorKind::InvalidArgument:
        case ErrorKind::TriggerValidation:
            return CommitFailure{2, error.text()};
        case ErrorKind::Conflict:
            return CommitFailure{1, error.text()};
        case ErrorKind::SerializationFailure:
            return CommitFailure{1, fmt::format("serialization failure: {}", error.text())};
        case ErrorKind::DeadlineExceeded:
            return CommitFailure{3, "deadline exceeded"};
        case ErrorKind::Cancelled:
            return CommitFailure{3, "cancelled"};
        case ErrorKind::DurableCommit:
        case ErrorKind::CommitOutcomeUnknown:
            return std::nullopt;
        default:
            return CommitFailure{4, error.message()};
    }
}

TxnState TxnStateCell::get() const {
    std::lock_guard lock(mu_);
    return state_;
}

bool transition_txn_state(TxnStateCell& cell, TxnState next) {
    std::lock_guard lock(cell.mu_);
    if (!accepts(cell.state_, next)) return false;
    cell.state_ = std::move(next);
    return true;
}

void mark_aborted_by_error(TxnStateCell& cell, const Error& error) {
    std::optional<CommitFailure> failure = classify_commit_failure(error);
    if (!failure) return;
    (void)transition_txn_state(cell, txn_state::Aborted{AbortReason{reason_kind(failure->kind), std::move(failure->text)}});
}

}  // namespace rerazuder::core
