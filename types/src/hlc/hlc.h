#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/include/expected.h"
#include "types/src/hlc/clock_skew_error.h"
#include "types/src/hlc/duration.h"
#include "types/src/hlc/hlc_timestamp.h"
#include "types/src/hlc/physical_clock.h"

namespace rerazuder::types {

// A hybrid logical clock: timestamps taken one after another strictly
// increase even when physical time stands still or steps back, and remote
// timestamps can be merged in. Thread-safe; one per open database.
class Hlc {
public:
    // The database's clock: node 0, at most 500 ms of skew.
    static constexpr Duration kDefaultMaxSkew = Duration{0, 500'000'000};

    Hlc(std::uint32_t node_tiebreaker, Duration max_skew);
    Hlc(std::uint32_t node_tiebreaker, Duration max_skew, std::shared_ptr<const PhysicalClock> clock);

    Hlc(const Hlc&) = delete;
    Hlc& operator=(const Hlc&) = delete;

    // The next local timestamp, refused while the recorded skew exceeds the
    // configured maximum.
    tl::expected<HlcTimestamp, ClockSkewError> now();

    // Takes a local timestamp and merges `observed` into the clock; the
    // result is greater than both the local tick and `observed` unless the
    // counters have saturated. Never fails.
    HlcTimestamp update(HlcTimestamp observed);

    std::uint32_t node_tiebreaker() const { return node_tiebreaker_; }
    Duration max_skew() const { return max_skew_; }

    // Test hook: nothing in the engine measures skew yet, so tests set it to
    // exercise the refusal in now().
    void set_recorded_skew_for_testing(std::uint64_t micros);

private:
    // Advances the state for physical time `p`; called under mu_.
    void tick(std::uint64_t p);

    const Duration max_skew_;
    const std::shared_ptr<const PhysicalClock> clock_;
    const std::uint32_t node_tiebreaker_;

    std::mutex mu_;
    std::uint64_t last_physical_micros_ = 0;
    std::uint64_t recorded_skew_micros_ = 0;
    std::uint32_t last_logical_ = 0;
};

}  // namespace rerazuder::types
