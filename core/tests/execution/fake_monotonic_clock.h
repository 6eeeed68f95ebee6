#pragma once

#include <atomic>
#include <chrono>

#include "core/src/execution/clock.h"

namespace rerazuder::core::test {

// A monotonic clock that moves only when told to.
class FakeMonotonicClock final : public MonotonicClock {
public:
    Instant now() const override { return Instant(std::chrono::nanoseconds(nanos_.load())); }
    void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }
    Instant at(std::chrono::nanoseconds offset) const { return now() + offset; }

private:
    std::atomic<std::int64_t> nanos_{1'000'000'000};
};

}  // namespace rerazuder::core::test
