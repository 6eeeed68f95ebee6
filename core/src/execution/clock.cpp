#include "core/src/execution/clock.h"

namespace rerazuder::core {
namespace {

class SteadyClock final : public MonotonicClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const MonotonicClock> steady_monotonic_clock() {
    static const std::shared_ptr<const MonotonicClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace rerazuder::core
