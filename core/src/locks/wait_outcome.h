#pragma once

// How one lock request ended, and the engine error each ending becomes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

namespace wait_outcome {
struct Granted {
    bool operator==(const Granted&) const = default;
};
struct DeadlineExceeded {
    bool operator==(const DeadlineExceeded&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
// A second request of a transaction on a target it already waits for.
struct PendingWait {
    std::string message;
    bool operator==(const PendingWait&) const = default;
};
// The request was failed to break a wait-for cycle; `cycle` lists the ids.
struct Deadlock {
    std::uint64_t victim = 0;
    std::string cycle;
    bool operator==(const Deadlock&) const = default;
};
}  // namespace wait_outcome

using WaitOutcome = std::variant<wait_outcome::Granted, wait_outcome::DeadlineExceeded, wait_outcome::Cancelled,
                                 wait_outcome::PendingWait, wait_outcome::Deadlock>;

// The ending a cancelled scope gives a request (DeadlineExceeded when its
// deadline decided, Cancelled for any other reason); none while the scope
// runs.
std::optional<WaitOutcome> cancellation_outcome(const CancellationScope& scope);

// Granted is success; DeadlineExceeded, Cancelled and Deadlock become the
// errors of the same kinds, PendingWait InvalidArgument with its text.
Result<void> wait_outcome_result(WaitOutcome outcome);

}  // namespace rerazuder::core
