#include "fault/src/testing.h"

#include "fault/src/fault_point.h"
#include "fault/src/fault_registry.h"

namespace rerazuder::fault::testing {

void enable() { injection_enabled.store(true, std::memory_order_release); }

void disable() { injection_enabled.store(false, std::memory_order_release); }

void arm(const std::string& point, FaultAction action, std::optional<std::uint64_t> remaining) {
    FaultRegistry& registry = FaultRegistry::instance();
    std::lock_guard lock(registry.points_mu);
    registry.points.insert_or_assign(point, FaultSpec{remaining, std::move(action), 0});
}

void disarm(const std::string& point) {
    FaultRegistry& registry = FaultRegistry::instance();
    std::lock_guard lock(registry.points_mu);
    registry.points.erase(point);
}

std::optional<std::uint64_t> hits(const std::string& point) {
    FaultRegistry& registry = FaultRegistry::instance();
    std::lock_guard lock(registry.points_mu);
    const auto it = registry.points.find(point);
    if (it == registry.points.end()) {
        return std::nullopt;
    }
    return it->second.hits;
}

std::uint64_t barrier_arrivals(const std::string& barrier) {
    const auto b = FaultRegistry::instance().barrier(barrier);
    std::lock_guard lock(b->mu);
    return b->arrivals;
}

bool wait_for_barrier(const std::string& barrier, std::uint64_t arrivals, std::chrono::milliseconds timeout) {
    const auto b = FaultRegistry::instance().barrier(barrier);
    std::unique_lock lock(b->mu);
    return b->arrived.wait_for(lock, timeout, [&] { return b->arrivals >= arrivals; });
}

void reset() {
    FaultRegistry& registry = FaultRegistry::instance();
    injection_enabled.store(false, std::memory_order_release);
    {
        std::lock_guard lock(registry.points_mu);
        registry.points.clear();
    }
    std::lock_guard lock(registry.barriers_mu);
    registry.barriers.clear();
}

}  // namespace rerazuder::fault::testing
