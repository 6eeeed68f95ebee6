#include "core/src/execution/cancellation_scope.h"

#include <limits>

namespace rerazuder::core {
namespace {

constexpr std::chrono::nanoseconds kLongestWaitSlice = std::chrono::hours(24);

// A root's family, its own token and its token list in one allocation:
// every statement makes a root scope. The list holds the token without
// owning it, since the list lives in the same block; every scope that
// reads a list also holds its family, which keeps the block.
struct RootParts {
    explicit RootParts(std::shared_ptr<const MonotonicClock> clock) : family(std::move(clock)) {
        tokens.push_back(std::shared_ptr<CancellationToken>(std::shared_ptr<void>(), &token));
    }
    CancellationFamily family;
    CancellationToken token;
    CancellationScope::Tokens tokens;
};

}  // namespace

std::uint64_t CancellationNotifier::generation() {
    std::lock_guard lock(mu_);
    return generation_;
}

void CancellationNotifier::notify_all() {
    {
        std::lock_guard lock(mu_);
        ++generation_;  // wrapping is harmless: waiters only test for change
    }
    cv_.notify_all();
}

bool CancellationNotifier::wait(std::uint64_t seen_generation, std::optional<std::chrono::nanoseconds> timeout) {
    std::unique_lock lock(mu_);
    const auto moved = [&] { return generation_ != seen_generation; };
    if (!timeout) {
        cv_.wait(lock, moved);
        return true;
    }
    return cv_.wait_for(lock, *timeout, moved);
}

CancellationScope::CancellationScope(std::shared_ptr<const Tokens> tokens, std::shared_ptr<CancellationToken> own_token,
                                     std::shared_ptr<CancellationFamily> family, std::optional<Instant> deadline)
    : tokens_(std::move(tokens)),
      own_token_(std::move(own_token)),
      family_(std::move(family)),
      deadline_(deadline) {}

CancellationScope new_cancellation_scope(std::optional<Instant> deadline, std::shared_ptr<const MonotonicClock> clock) {
    auto parts = std::make_shared<RootParts>(std::move(clock));
    std::shared_ptr<CancellationToken> own(parts, &parts->token);
    std::shared_ptr<const CancellationScope::Tokens> tokens(parts, &parts->tokens);
    CancellationFamily* const family = &parts->family;
    return CancellationScope(std::move(tokens), std::move(own),
                             std::shared_ptr<CancellationFamily>(std::move(parts), family), deadline);
}

bool CancellationScope::renew_alone(std::optional<Instant> deadline) {
    // A root's three parts live in one block; a copy or a child holds at
    // least one more count of it (a child holds the family).
    constexpr long kRootParts = 3;
    if (!tokens_ || !family_ || family_.use_count() != kRootParts || tokens_->size() != 1 ||
        tokens_->front().get() != own_token_.get() || own_token_.owner_before(family_) ||
        family_.owner_before(own_token_) || tokens_.owner_before(family_) || family_.owner_before(tokens_)) {
        return false;
    }
    // The last other holder let go with a release; what it wrote is seen.
    std::atomic_thread_fence(std::memory_order_acquire);
    own_token_->sequence.store(0, std::memory_order_relaxed);
    own_token_->reason.store(CancellationReason::None, std::memory_order_relaxed);
    family_->next_sequence = 0;
    deadline_ = deadline;
    return true;
}

CancellationScope CancellationScope::with_deadline(std::optional<Instant> deadline) const {
    auto own = std::make_shared<CancellationToken>();
    Tokens tokens = *tokens_;
    tokens.push_back(own);
    std::optional<Instant> effective = deadline_;
    if (!effective || (deadline && *deadline < *effective)) {
        effective = deadline;
    }
    return CancellationScope(std::make_shared<const Tokens>(std::move(tokens)), std::move(own), family_, effective);
}

void CancellationScope::cancel(CancellationReason reason) const {
    if (!is_cancellation(reason)) {
        return;
    }
    {
        std::lock_guard lock(family_->sequence_mu);
        if (own_token_->reason.load(std::memory_order_acquire) == CancellationReason::None) {
            own_token_->sequence.store(family_->next_sequence, std::memory_order_relaxed);
            own_token_->reason.store(reason, std::memory_order_release);
            if (family_->next_sequence != std::numeric_limits<std::uint64_t>::max()) {
                ++family_->next_sequence;
            }
        }
    }
    family_->waiters.notify_all();
}

CancellationReason CancellationScope::cancel_reason() const {
    CancellationReason chosen = CancellationReason::None;
    std::uint64_t chosen_sequence = 0;
    for (const auto& token : *tokens_) {
        const CancellationReason reason = token->reason.load(std::memory_order_acquire);
        if (!is_cancellation(reason)) {
            continue;
        }
        const std::uint64_t sequence = token->sequence.load(std::memory_order_relaxed);
        // Strictly smaller only: on a tie the older scope, met first, wins.
        if (chosen == CancellationReason::None || sequence < chosen_sequence) {
            chosen = reason;
            chosen_sequence = sequence;
        }
    }
    return chosen;
}

std::optional<std::chrono::nanoseconds> CancellationScope::remaining() const {
    if (!deadline_) {
        return std::nullopt;
    }
    const Instant now = family_->clock->now();
    if (now >= *deadline_) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline_ - now);
}

void CancellationScope::mark_deadline_if_passed() const {
    if (deadline_ && family_->clock->now() >= *deadline_) {
        cancel(CancellationReason::Deadline);
    }
}

void CancellationScope::cancelled() const {
    for (;;) {
        if (poll_cancellation(*this) != CancellationReason::None) {
            return;
        }
        const std::uint64_t seen = family_->waiters.generation();
        // Checked again after noting the generation: a cancel in between has
        // already moved it, so the wait below returns at once.
        if (poll_cancellation(*this) != CancellationReason::None) {
            return;
        }
        // A far deadline is waited for in slices: the timer adds its timeout
        // to the current time, which overflows near the clock's maximum and
        // would then fire at once.
        const std::optional<std::chrono::nanoseconds> left = remaining();
        const bool sliced = left && *left > kLongestWaitSlice;
        if (!family_->waiters.wait(seen, sliced ? kLongestWaitSlice : left) && !sliced) {
            cancel(CancellationReason::Deadline);
            return;
        }
    }
}

CancellationReason poll_cancellation(const CancellationScope& scope) {
    scope.mark_deadline_if_passed();
    return scope.cancel_reason();
}

Result<void> check_cancellation(const CancellationScope* scope) {
    if (scope == nullptr) return {};
    return check_cancellation(*scope);
}

Result<void> check_cancellation(const CancellationScope& scope) {
    switch (poll_cancellation(scope)) {
        case CancellationReason::None: return {};
        case CancellationReason::Deadline: return fail(Error::deadline_exceeded());
        default: return fail(Error::cancelled());
    }
}

}  // namespace rerazuder::core
