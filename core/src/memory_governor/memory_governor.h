#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/src/memory_governor/memory_class.h"
#include "core/src/memory_governor/memory_consumer.h"
#include "core/src/memory_governor/memory_governor_config.h"
#include "core/src/memory_governor/memory_governor_error.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// Accounts reserved bytes per memory class against per-class and global
// budgets, and keeps a pressure level 0..4 from the used/max ratio. One per
// open database. Reserve and release are lock-free.
class MemoryGovernor {
public:
    static tl::expected<std::shared_ptr<MemoryGovernor>, MemoryGovernorError> create(MemoryGovernorConfig config);

    // Success means the caller now owns `bytes` in `memory_class` and must
    // give them back with release (MemoryReservation does so).
    tl::expected<void, MemoryGovernorError> reserve(MemoryClass memory_class, std::uint64_t bytes);
    // Returning more than is reserved is a caller bug: the counters stop at 0.
    void release(MemoryClass memory_class, std::uint64_t bytes);

    // Keeps only a weak reference: registration does not keep a cache alive.
    void register_consumer(std::weak_ptr<MemoryConsumer> consumer);
    // Sum of resident_bytes over the registered caches still alive.
    std::uint64_t consumer_resident_bytes() const;

    const MemoryGovernorConfig& config() const { return config_; }
    std::uint64_t class_used(MemoryClass c) const;
    std::uint64_t global_used() const { return global_used_.load(std::memory_order_acquire); }
    std::uint8_t level() const { return level_.load(std::memory_order_acquire); }
    std::uint64_t granted() const { return granted_.load(std::memory_order_relaxed); }
    std::uint64_t denied() const { return denied_.load(std::memory_order_relaxed); }
    std::uint64_t low_priority_rejections() const { return low_priority_rejections_.load(std::memory_order_relaxed); }
    std::uint64_t critical_escalations() const { return critical_escalations_.load(std::memory_order_relaxed); }

private:
    // Only create() constructs, so every governor has a validated config.
    struct CreateKey {
        explicit CreateKey() = default;
    };

public:
    MemoryGovernor(CreateKey, const MemoryGovernorConfig& config);

private:
    void recompute_level();

    const MemoryGovernorConfig config_;
    std::array<std::atomic<std::uint64_t>, kMemoryClassCount> class_used_{};
    std::atomic<std::uint64_t> global_used_{0};
    std::atomic<std::uint64_t> granted_{0};
    std::atomic<std::uint64_t> denied_{0};
    std::atomic<std::uint64_t> low_priority_rejections_{0};
    std::atomic<std::uint64_t> critical_escalations_{0};
    std::atomic<std::uint8_t> level_{0};

    mutable std::mutex consumers_mu_;
    std::vector<std::weak_ptr<MemoryConsumer>> consumers_;
};

}  // namespace rerazuder::core
