#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

// The work budget of a scored (AI) query, drawn down as candidates are
// examined, with its cancellation scope. Copies share the remaining work.
class AiQueryBudget {
public:
    static constexpr std::uint64_t kMaxFusedCandidatesCap = 250'000;

    // Reads the wall clock once; the fused-candidate limit is capped.
    AiQueryBudget(CancellationScope scope, std::uint64_t work_budget, std::uint64_t requested_max_fused_candidates);

    std::int64_t started_at_unix_nanos() const { return started_at_unix_nanos_; }
    std::uint64_t work_budget() const { return work_budget_; }
    std::uint64_t max_fused_candidates() const { return max_fused_candidates_; }
    std::uint64_t work_remaining() const { return work_remaining_->load(std::memory_order_acquire); }
    const CancellationScope& scope() const { return scope_; }

    // Cancels the query's scope as a client request.
    void cancel() const { scope_.cancel(CancellationReason::ClientRequest); }

private:
    friend Result<void> charge_work_budget(const AiQueryBudget&, std::uint64_t);

    std::int64_t started_at_unix_nanos_;
    std::uint64_t work_budget_;
    std::uint64_t max_fused_candidates_;
    std::shared_ptr<std::atomic<std::uint64_t>> work_remaining_;
    CancellationScope scope_;
};

// check_cancellation of the budget's scope.
Result<void> scored_query_check(const AiQueryBudget& budget);

// Takes `units` from the remaining work, or refuses with WorkBudgetExceeded
// taking nothing. Concurrent charges never drive the remainder below 0.
Result<void> charge_work_budget(const AiQueryBudget& budget, std::uint64_t units);

}  // namespace rerazuder::core
