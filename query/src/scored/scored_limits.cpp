/*
 * Reads the limits of scored reads from the environment and runs the pool that caps how many reads
 * go on at once. An acquire takes a ticket and waits until that ticket is at the front and a
 * permit is free; the ScoredPermit it gets holds the pool and gives the slot back on release or
 * destruction. Whatever frees a slot or shortens the queue then wakes the waiters.
 */
#include "query/src/scored/scored_limits.h"

#include <algorithm>
#include <cstdlib>
#include <limits>


namespace rerazuder::query::scored {

std::optional<std::uint64_t> parse_env_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so value never wraps: 1844674407370955161 may take a
        // 5, reaching the 64-bit maximum, but not a 6.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t env_u64_or_default(const char* name, std::uint64_t fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return fallback;
    const std::optional<std::uint64_t> value = parse_env_u64(raw);
    // Zero falls back too; a pool of zero permits would serve nobody.
    if (!value || *value == 0) return fallback;
    return *value;
}

ScoredPermit& ScoredPermit::operator=(ScoredPermit&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
    }
    return *this;
}

void ScoredPermit::release() {
    if (pool_ == nullptr) return;
    // pool_ is emptied first, so a second release does nothing, and the local pointer keeps the
    // pool alive through give_back.
    std::shared_ptr<ScoredPermits> pool = std::move(pool_);
    pool_ = nullptr;
    pool->give_back();
}

std::shared_ptr<ScoredPermits> ScoredPermits::create(std::uint64_t permits) {
    return std::shared_ptr<ScoredPermits>(new ScoredPermits(permits));
}

std::uint64_t ScoredPermits::available() {
    std::lock_guard lock(room_.mutex());
    return available_;
}

void ScoredPermits::give_back() {
    {
        std::lock_guard lock(room_.mutex());
        ++available_;
    }
    room_.notify_all();
}

QueryResult<ScoredPermit> ScoredPermits::acquire(QueryControl& query, core::Instant deadline) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(room_.mutex());
        ticket = next_ticket_++;
        queue_.push_back(ticket);
    }
    // A waiter that gives up must take its ticket out, or the queue would stall once that ticket
    // reached the front.
    const auto leave = [&] {
        {
            std::lock_guard lock(room_.mutex());
            queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        }
        room_.notify_all();
    };
    // Testing and taking are one step: a true result has already removed the ticket and used up a
    // permit.
    const auto served = [&] {
        if (queue_.front() != ticket || available_ == 0) return false;
        queue_.pop_front();
        --available_;
        return true;
    };
    for (;;) {
        if (auto live = query.query_checkpoint(); !live) {
            leave();
            return fail(std::move(live.error()));
        }
        const core::Instant now = query.clock().now();
        if (now >= deadline) {
            leave();
            return fail(QueryError::core(core::Error::deadline_exceeded()));
        }
        // Waiting in slices brings the checkpoint round again before a long deadline.
        if (room_.wait_until(query.clock(), std::min(deadline, now + kWaitSlice), served)) {
            // Whoever is next in line may be served too.
            room_.notify_all();
            return ScoredPermit(shared_from_this());
        }
    }
}

std::shared_ptr<const ScoredSqlLimits> scored_sql_limits_from_env() {
    auto limits = std::make_shared<ScoredSqlLimits>();
    limits->timeout_ms = env_u64_or_default("RERAZUDER_SQL_AI_TIMEOUT_MS", kDefaultTimeoutMs);
    limits->max_work = env_u64_or_default("RERAZUDER_SQL_AI_MAX_WORK", kDefaultMaxWork);
    // The variable can lower this cap but not raise it: 300000 gives 250000.
    limits->max_fused_candidates =
        std::min(env_u64_or_default("RERAZUDER_SQL_AI_MAX_FUSED_CANDIDATES", kDefaultMaxFusedCandidates),
                 kDefaultMaxFusedCandidates);
    limits->permits =
        ScoredPermits::create(env_u64_or_default("RERAZUDER_SQL_AI_MAX_CONCURRENT", kDefaultMaxConcurrent));
    return limits;
}

}  // namespace rerazuder::query::scored
