#include "core/src/idempotency/commit_failure.h"

#include <fmt/format.h>

namespace rerazuder::core {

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

}  // namespace rerazuder::core
