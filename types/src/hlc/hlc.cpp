#include "types/src/hlc/hlc.h"

#include <algorithm>
#include <limits>

namespace rerazuder::types {
namespace {

constexpr std::uint32_t kMaxLogical = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxPhysical = std::numeric_limits<std::uint64_t>::max();

}  // namespace

Hlc::Hlc(std::uint32_t node_tiebreaker, Duration max_skew)
    : Hlc(node_tiebreaker, max_skew, std::make_shared<SystemClock>()) {}

Hlc::Hlc(std::uint32_t node_tiebreaker, Duration max_skew, std::shared_ptr<const PhysicalClock> clock)
    : max_skew_(max_skew), clock_(std::move(clock)), node_tiebreaker_(node_tiebreaker) {}

void Hlc::tick(std::uint64_t p) {
    if (p > last_physical_micros_) {
        last_physical_micros_ = p;
        last_logical_ = 0;
    } else if (last_logical_ < kMaxLogical) {
        ++last_logical_;
    }
    // At the logical maximum the timestamp stays put rather than wrap.
}

tl::expected<HlcTimestamp, ClockSkewError> Hlc::now() {
    // Read outside the lock so the critical section stays a few comparisons.
    const std::uint64_t p = clock_->now_micros();
    std::lock_guard lock(mu_);
    const Duration skew = Duration::from_micros(recorded_skew_micros_);
    if (skew > max_skew_) {
        return tl::unexpected(ClockSkewError{skew, max_skew_});
    }
    tick(p);
    return HlcTimestamp{last_physical_micros_, last_logical_, node_tiebreaker_};
}

HlcTimestamp Hlc::update(HlcTimestamp observed) {
    const std::uint64_t p = clock_->now_micros();
    std::lock_guard lock(mu_);
    tick(p);
    const HlcTimestamp local{last_physical_micros_, last_logical_, node_tiebreaker_};
    if (local > observed) {
        return local;
    }
    // observed >= local, so observed.physical_micros >= local.physical_micros.
    std::uint64_t physical = local.physical_micros;
    std::uint32_t logical = local.logical;
    if (observed.logical == kMaxLogical) {
        const std::uint64_t next = observed.physical_micros == kMaxPhysical ? kMaxPhysical
                                                                            : observed.physical_micros + 1;
        if (next > local.physical_micros) {
            physical = next;
            logical = 0;
        }
    } else if (observed.physical_micros > local.physical_micros) {
        physical = observed.physical_micros;
        logical = observed.logical + 1;
    } else {
        logical = std::max(observed.logical + 1, local.logical);
    }
    last_physical_micros_ = physical;
    last_logical_ = logical;
    return HlcTimestamp{physical, logical, node_tiebreaker_};
}

void Hlc::set_recorded_skew_for_testing(std::uint64_t micros) {
    std::lock_guard lock(mu_);
    recorded_skew_micros_ = micros;
}

}  // namespace rerazuder::types
