#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/error.h"

namespace rerazuder::core {

// The failure kind and text an aborted transaction keeps after a failed
// commit: 1 conflict, 2 validation, 3 cancelled or deadline, 4 other.
struct CommitFailure {
    uint8_t kind = 0;
    std::string text;
};

// Nothing for DurableCommit and CommitOutcomeUnknown: the transaction's
// state must not change, since its commit may have happened.
std::optional<CommitFailure> classify_commit_failure(const Error& error);

}  // namespace rerazuder::core
