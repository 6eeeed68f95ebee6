#include "core/src/execution/ai_query_budget.h"

#include <algorithm>

#include "core/src/execution/clock.h"

namespace rerazuder::core {

AiQueryBudget::AiQueryBudget(CancellationScope scope, std::uint64_t work_budget,
                             std::uint64_t requested_max_fused_candidates)
    : started_at_unix_nanos_(unix_nanos_now()),
      work_budget_(work_budget),
      max_fused_candidates_(std::min(requested_max_fused_candidates, kMaxFusedCandidatesCap)),
      work_remaining_(std::make_shared<std::atomic<std::uint64_t>>(work_budget)),
      scope_(std::move(scope)) {}

Result<void> scored_query_check(const AiQueryBudget& budget) { return check_cancellation(budget.scope()); }

Result<void> charge_work_budget(const AiQueryBudget& budget, std::uint64_t units) {
    if (auto checked = check_cancellation(budget.scope_); !checked) {
        return checked;
    }
    std::uint64_t remaining = budget.work_remaining_->load(std::memory_order_acquire);
    while (remaining >= units) {
        if (budget.work_remaining_->compare_exchange_weak(remaining, remaining - units, std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
            return check_cancellation(budget.scope_);
        }
    }
    return fail(Error::work_budget_exceeded());
}

}  // namespace rerazuder::core
