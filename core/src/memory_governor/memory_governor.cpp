#include "core/src/memory_governor/memory_governor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::size_t index_of(MemoryClass c) { return static_cast<std::size_t>(c); }

void add_saturating_relaxed(std::atomic<std::uint64_t>& counter) {
    std::uint64_t v = counter.load(std::memory_order_relaxed);
    while (v != kMax && !counter.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
    }
}

// Subtracts without wrapping below 0; over-release is a caller bug caught in
// debug builds and contained in release builds.
void subtract_saturating(std::atomic<std::uint64_t>& counter, std::uint64_t bytes) {
    std::uint64_t v = counter.load(std::memory_order_acquire);
    for (;;) {
        assert(v >= bytes && "memory released beyond what was reserved");
        const std::uint64_t next = v >= bytes ? v - bytes : 0;
        if (counter.compare_exchange_weak(v, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return;
        }
    }
}

const char* validation_failure(const MemoryGovernorConfig& c) {
    if (c.max_bytes == 0) {
        return "max_bytes must be nonzero";
    }
    if (c.reserved_floor_bytes > c.max_bytes) {
        return "reserved_floor_bytes must not exceed max_bytes";
    }
    if (std::any_of(c.class_budgets.begin(), c.class_budgets.end(), [&](auto b) { return b > c.max_bytes; })) {
        return "class budgets must not exceed max_bytes";
    }
    // Written so that NaN fails too.
    if (!std::all_of(c.escalation_thresholds.begin(), c.escalation_thresholds.end(),
                     [](double t) { return t > 0.0 && t <= 1.0; })) {
        return "escalation thresholds must be in (0, 1]";
    }
    for (std::size_t i = 1; i < c.escalation_thresholds.size(); ++i) {
        if (!(c.escalation_thresholds[i - 1] < c.escalation_thresholds[i])) {
            return "escalation thresholds must be strictly increasing in S1E-003 order";
        }
    }
    if (!(c.hysteresis >= 0.0 && c.hysteresis < c.escalation_thresholds[0])) {
        return "hysteresis must be in [0, reject_low_priority)";
    }
    return nullptr;
}

}  // namespace

MemoryGovernorConfig MemoryGovernorConfig::for_budget(std::uint64_t total_bytes) {
    MemoryGovernorConfig c;
    c.max_bytes = total_bytes;
    c.reserved_floor_bytes = total_bytes / 8;
    c.class_budgets.fill(total_bytes);
    c.escalation_thresholds = {0.7, 0.8, 0.9, 0.95};
    c.hysteresis = 0.05;
    return c;
}

MemoryGovernor::MemoryGovernor(CreateKey, const MemoryGovernorConfig& config) : config_(config) {}

tl::expected<std::shared_ptr<MemoryGovernor>, MemoryGovernorError> MemoryGovernor::create(
    MemoryGovernorConfig config) {
    if (const char* failure = validation_failure(config)) {
        return tl::unexpected(MemoryGovernorError::invalid_config(failure));
    }
    return std::make_shared<MemoryGovernor>(CreateKey{}, config);
}

tl::expected<void, MemoryGovernorError> MemoryGovernor::reserve(MemoryClass memory_class, std::uint64_t bytes) {
    if (bytes == 0) {
        return {};
    }
    if (bytes > config_.max_bytes) {
        add_saturating_relaxed(denied_);
        return tl::unexpected(MemoryGovernorError::exhausted(memory_class, bytes, 0));
    }
    if (is_low_priority(memory_class) && level_.load(std::memory_order_acquire) != 0) {
        add_saturating_relaxed(low_priority_rejections_);
        add_saturating_relaxed(denied_);
        return tl::unexpected(MemoryGovernorError::low_priority_rejected(memory_class));
    }
    std::atomic<std::uint64_t>& class_counter = class_used_[index_of(memory_class)];
    // Add first and check afterwards so the path stays lock-free; a refusal
    // takes its bytes back out.
    const std::uint64_t class_before = class_counter.fetch_add(bytes, std::memory_order_acq_rel);
    const std::uint64_t global_before = global_used_.fetch_add(bytes, std::memory_order_acq_rel);
    const std::uint64_t global_limit =
        may_use_reserved_floor(memory_class) ? config_.max_bytes : config_.max_bytes - config_.reserved_floor_bytes;
    // Compare as "bytes > limit - before" so huge budgets cannot overflow the sum.
    const bool over_class = class_before > config_.class_budgets[index_of(memory_class)] ||
                            bytes > config_.class_budgets[index_of(memory_class)] - class_before;
    const bool over_global = global_before > global_limit || bytes > global_limit - global_before;
    if (over_class || over_global) {
        class_counter.fetch_sub(bytes, std::memory_order_acq_rel);
        global_used_.fetch_sub(bytes, std::memory_order_acq_rel);
        add_saturating_relaxed(denied_);
        const std::uint64_t available = global_before < global_limit ? global_limit - global_before : 0;
        return tl::unexpected(MemoryGovernorError::exhausted(memory_class, bytes, available));
    }
    add_saturating_relaxed(granted_);
    recompute_level();
    return {};
}

void MemoryGovernor::release(MemoryClass memory_class, std::uint64_t bytes) {
    if (bytes == 0) {
        return;
    }
    subtract_saturating(class_used_[index_of(memory_class)], bytes);
    subtract_saturating(global_used_, bytes);
    recompute_level();
}

void MemoryGovernor::recompute_level() {
    const double ratio =
        std::min(static_cast<double>(global_used_.load(std::memory_order_acquire)) /
                     static_cast<double>(config_.max_bytes),
                 1.0);
    const std::uint8_t previous = level_.load(std::memory_order_acquire);
    std::uint8_t level = std::min<std::uint8_t>(previous, 4);
    const auto& thresholds = config_.escalation_thresholds;
    while (level < 4 && ratio >= thresholds[level]) {
        ++level;
    }
    while (level > 0 && ratio < thresholds[level - 1] - config_.hysteresis) {
        --level;
    }
    // Concurrent recomputations race benignly: the last store wins.
    level_.store(level, std::memory_order_release);
    if (level >= 3 && previous < 3) {
        add_saturating_relaxed(critical_escalations_);
    }
}

std::uint64_t MemoryGovernor::class_used(MemoryClass c) const {
    return class_used_[index_of(c)].load(std::memory_order_acquire);
}

void MemoryGovernor::register_consumer(std::weak_ptr<MemoryConsumer> consumer) {
    std::lock_guard lock(consumers_mu_);
    consumers_.push_back(std::move(consumer));
}

std::uint64_t MemoryGovernor::consumer_resident_bytes() const {
    std::vector<std::weak_ptr<MemoryConsumer>> consumers;
    {
        std::lock_guard lock(consumers_mu_);
        consumers = consumers_;
    }
    // Asked outside the mutex: a consumer takes its own shard locks.
    std::uint64_t total = 0;
    for (const auto& weak : consumers) {
        if (const auto consumer = weak.lock()) {
            const std::uint64_t bytes = consumer->resident_bytes();
            total = bytes > kMax - total ? kMax : total + bytes;
        }
    }
    return total;
}

}  // namespace rerazuder::core
