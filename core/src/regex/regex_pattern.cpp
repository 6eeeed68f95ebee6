#include "core/src/regex/regex_pattern.h"

#include <memory>
#include <mutex>

#include <re2/re2.h>

namespace rerazuder::core {

RegexPattern::RegexPattern(std::unique_ptr<re2::RE2> compiled) : compiled_(std::move(compiled)) {}
RegexPattern::RegexPattern(RegexPattern&&) noexcept = default;
RegexPattern& RegexPattern::operator=(RegexPattern&&) noexcept = default;
RegexPattern::~RegexPattern() = default;

Result<RegexPattern> RegexPattern::compile(std::string_view pattern, bool case_insensitive) {
    re2::RE2::Options options;
    options.set_case_sensitive(!case_insensitive);
    // Errors are returned to the caller, not printed.
    options.set_log_errors(false);
    auto compiled = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!compiled->ok()) return fail(Error::invalid_argument(compiled->error()));
    return RegexPattern(std::move(compiled));
}

bool RegexPattern::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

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
