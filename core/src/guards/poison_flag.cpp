#include "core/src/guards/poison_flag.h"

#include <fmt/format.h>

#include <utility>

namespace rerazuder::core {

void PoisonFlag::poison_by_fsync() { poison("database poisoned by fsync error"); }

void PoisonFlag::poison_after_commit(std::uint64_t epoch, const Error& cause) {
    poison(fmt::format("database poisoned by post-commit failure at epoch {}: {}; reopen required", epoch,
                       cause.message()));
}

void PoisonFlag::poison(std::string refusal_text) {
    std::vector<std::function<void(const Error&)>> listeners;
    {
        std::lock_guard lock(mu_);
        if (refusal_text_.empty()) {
            refusal_text_ = std::move(refusal_text);
            listeners = std::move(listeners_);
            listeners_.clear();
        }
    }
    // Set after the cause is stored: whoever sees the flag finds its cause.
    set_.store(true, std::memory_order_release);
    if (listeners.empty()) return;
    const Error cause = refusal();
    for (const auto& listener : listeners) listener(cause);
}

void PoisonFlag::on_poison(std::function<void(const Error&)> listener) {
    {
        std::lock_guard lock(mu_);
        if (refusal_text_.empty()) {
            listeners_.push_back(std::move(listener));
            return;
        }
    }
    listener(refusal());
}

Error PoisonFlag::refusal() const {
    std::lock_guard lock(mu_);
    return Error::other(refusal_text_.empty() ? std::string("database poisoned by fsync error") : refusal_text_);
}

}  // namespace rerazuder::core
