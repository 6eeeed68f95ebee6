#include "core/src/guards/poison_flag.h"

#include <fmt/format.h>

namespace rerazuder::core {

void PoisonFlag::poison_by_fsync() { poison("database poisoned by fsync error"); }

void PoisonFlag::poison_after_commit(std::uint64_t epoch, const Error& cause) {
    poison(fmt::format("database poisoned by post-commit failure at epoch {}: {}; reopen required", epoch,
                       cause.message()));
}

void PoisonFlag::poison(std::string refusal_text) {
    {
        std::lock_guard lock(mu_);
        if (refusal_text_.empty()) {
            refusal_text_ = std::move(refusal_text);
        }
    }
    // Set after the cause is stored: whoever sees the flag finds its cause.
    set_.store(true, std::memory_order_release);
}

Error PoisonFlag::refusal() const {
    std::lock_guard lock(mu_);
    return Error::other(refusal_text_.empty() ? std::string("database poisoned by fsync error") : refusal_text_);
}

}  // namespace rerazuder::core
