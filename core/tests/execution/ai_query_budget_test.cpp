#include "core/src/execution/ai_query_budget.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(AiQueryBudgetTest, ChargesDrawDownAndRefusalsTakeNothing) {
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 10, 100);
    struct Step {
        std::uint64_t units;
        bool ok;
        std::uint64_t left;
    };
    const Step steps[] = {{4, true, 6}, {7, false, 6}, {6, true, 0}, {0, true, 0}, {1, false, 0}};
    for (const Step& s : steps) {
        const auto r = charge_work_budget(budget, s.units);
        EXPECT_EQ(r.has_value(), s.ok) << "charging " << s.units;
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::WorkBudgetExceeded);
            EXPECT_EQ(r.error().message(), "AI query work budget exceeded");
        }
        EXPECT_EQ(budget.work_remaining(), s.left);
    }
    EXPECT_EQ(budget.work_budget(), 10u);
}

TEST(AiQueryBudgetTest, FusedCandidateLimitIsCapped) {
    const auto scope = new_cancellation_scope(std::nullopt);
    EXPECT_EQ(AiQueryBudget(scope, 1, 1'000'000).max_fused_candidates(), 250'000u);
    EXPECT_EQ(AiQueryBudget(scope, 1, 100).max_fused_candidates(), 100u);
    EXPECT_GT(AiQueryBudget(scope, 1, 100).started_at_unix_nanos(), 0);
}

TEST(AiQueryBudgetTest, CancelledQueryRefusesWorkBeforeTouchingTheBudget) {
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 10, 10);
    const AiQueryBudget copy = budget;
    copy.cancel();
    EXPECT_EQ(scored_query_check(budget).error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(charge_work_budget(budget, 1).error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(budget.work_remaining(), 10u);
}

TEST(AiQueryBudgetTest, ConcurrentChargesNeverOverdraw) {
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 1000, 10);
    std::atomic<int> granted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                if (charge_work_budget(budget, 1)) ++granted;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(granted.load(), 1000);
    EXPECT_EQ(budget.work_remaining(), 0u);
}

}  // namespace
}  // namespace rerazuder::core
