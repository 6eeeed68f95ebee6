#include "core/src/locks/wait_outcome.h"

#include <type_traits>

namespace rerazuder::core {

std::optional<WaitOutcome> cancellation_outcome(const CancellationScope& scope) {
    switch (poll_cancellation(scope)) {
        case CancellationReason::None: return std::nullopt;
        case CancellationReason::Deadline: return wait_outcome::DeadlineExceeded{};
        default: return wait_outcome::Cancelled{};
    }
}

Result<void> wait_outcome_result(WaitOutcome outcome) {
    return std::visit(
        [](auto&& o) -> Result<void> {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, wait_outcome::Granted>) {
                return {};
            } else if constexpr (std::is_same_v<O, wait_outcome::DeadlineExceeded>) {
                return fail(Error::deadline_exceeded());
            } else if constexpr (std::is_same_v<O, wait_outcome::Cancelled>) {
                return fail(Error::cancelled());
            } else if constexpr (std::is_same_v<O, wait_outcome::PendingWait>) {
                return fail(Error::invalid_argument(std::move(o.message)));
            } else {
                return fail(Error::deadlock(o.victim, std::move(o.cycle)));
            }
        },
        std::move(outcome));
}

}  // namespace rerazuder::core
