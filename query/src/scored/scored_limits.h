#pragma once

// The limits every scored read of one SQL session runs under, read from the
// environment once per session and shared by its scored calls and reads:
// the permit pool (how many reads run at once), the time-out of one read,
// its work budget and the cap on fused candidates of a hybrid search.
//
// Each variable is an optional "+" then ASCII digits, exactly as written
// (nothing trimmed), within 64 bits; a missing, non-UTF-8, malformed,
// overflowing or zero value gives the default.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "core/include/execution.h"
#include "query/src/records/query_error.h"
#include "query/src/runtime/cancellable_wait.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::scored {

inline constexpr std::uint64_t kDefaultTimeoutMs = 30000;
inline constexpr std::uint64_t kDefaultMaxWork = 1000000;
inline constexpr std::uint64_t kDefaultMaxFusedCandidates = 250000;
inline constexpr std::uint64_t kDefaultMaxConcurrent = 4;

// The value of `text` under the rule above, or none.
std::optional<std::uint64_t> parse_env_u64(std::string_view text);
std::uint64_t env_u64_or_default(const char* name, std::uint64_t fallback);

class ScoredPermits;

// One running read's permit; given back when dropped, wherever the read ends.
class ScoredPermit {
public:
    ScoredPermit() = default;
    ScoredPermit(ScoredPermit&&) noexcept = default;
    ScoredPermit& operator=(ScoredPermit&& other) noexcept;
    ScoredPermit(const ScoredPermit&) = delete;
    ScoredPermit& operator=(const ScoredPermit&) = delete;
    ~ScoredPermit() { release(); }
    bool held() const { return pool_ != nullptr; }
    void release();

private:
    friend class ScoredPermits;
    explicit ScoredPermit(std::shared_ptr<ScoredPermits> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<ScoredPermits> pool_;
};

// A counting semaphore whose waiters are served in arrival order; a wait
// ends at the query's cancellation or deadline, or at `deadline`.
class ScoredPermits : public std::enable_shared_from_this<ScoredPermits> {
public:
    static std::shared_ptr<ScoredPermits> create(std::uint64_t permits);

    // The permit, or the query's checkpoint error, or DeadlineExceeded when
    // `deadline` passes first.
    QueryResult<ScoredPermit> acquire(QueryControl& query, core::Instant deadline);
    std::uint64_t available();

private:
    friend class ScoredPermit;
    explicit ScoredPermits(std::uint64_t permits) : available_(permits) {}
    void give_back();

    WaitRoom room_;
    std::uint64_t available_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
};

struct ScoredSqlLimits {
    std::shared_ptr<ScoredPermits> permits;
    std::uint64_t timeout_ms = kDefaultTimeoutMs;
    std::uint64_t max_work = kDefaultMaxWork;
    std::uint64_t max_fused_candidates = kDefaultMaxFusedCandidates;
};

std::shared_ptr<const ScoredSqlLimits> scored_sql_limits_from_env();

}  // namespace rerazuder::query::scored
