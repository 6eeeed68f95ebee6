#include "core/src/regex/regex_once.h"

#include <memory>
#include <mutex>

namespace rerazuder::core {

struct RegexOnce::Slot {
    std::mutex building;
    std::atomic<const RegexPattern*> ready{nullptr};
    std::unique_ptr<RegexPattern> owned;
};

RegexOnce::RegexOnce(RegexOnce&& other) noexcept
    : slot_(other.slot_.exchange(nullptr, std::memory_order_acq_rel)) {}

RegexOnce& RegexOnce::operator=(const RegexOnce& other) noexcept {
    if (this != &other) reset();
    return *this;
}

RegexOnce& RegexOnce::operator=(RegexOnce&& other) noexcept {
    if (this != &other) {
        reset();
        slot_.store(other.slot_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
    }
    return *this;
}

RegexOnce::~RegexOnce() { reset(); }

void RegexOnce::reset() noexcept { delete slot_.exchange(nullptr, std::memory_order_acq_rel); }

const RegexPattern* RegexOnce::get() const noexcept {
    const Slot* slot = slot_.load(std::memory_order_acquire);
    return slot == nullptr ? nullptr : slot->ready.load(std::memory_order_acquire);
}

const RegexPattern& RegexOnce::build_once(const std::function<RegexPattern()>& build) const {
    Slot* slot = slot_.load(std::memory_order_acquire);
    if (slot == nullptr) {
        auto fresh = std::make_unique<Slot>();
        if (slot_.compare_exchange_strong(slot, fresh.get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            slot = fresh.release();
        }
        // Otherwise another thread installed its slot first; `slot` now holds it.
    }
    std::lock_guard lock(slot->building);
    if (const RegexPattern* built = slot->ready.load(std::memory_order_acquire)) return *built;
    slot->owned = std::make_unique<RegexPattern>(build());
    slot->ready.store(slot->owned.get(), std::memory_order_release);
    return *slot->owned;
}

}  // namespace rerazuder::core
