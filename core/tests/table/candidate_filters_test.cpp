// The row-security filter of candidate sets: who and which tables it spares,
// what it admits under the read policies, and what it charges the budget.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/src/table/conditions.h"
#include "core/src/trace/trace_meters.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

// Admits the rows whose column 2 equals the value; on the fixture's rows, 20 admits row 2 alone.
RowPolicy value_is(int64_t value, std::string table = "t") {
    return RowPolicy{.name = "p",
                     .table = std::move(table),
                     .command = PolicyCommand::Select,
                     .using_ = SecurityExpr::column_eq_value(2, Value::int64(value))};
}

class CandidateFilterTest : public ::testing::Test {
protected:
    CandidateFilterTest() { f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}}); }

    // The admitted ids, or the error's kind name.
    std::string filtered(const SecurityCatalog& security, const Principal& principal,
                         const std::vector<uint64_t>& candidates, const AiQueryBudget* budget) {
        // Reads at epoch 1, the epoch at which the fixture's three rows were written, so they are
        // all visible.
        auto admitted = rls_filter_candidate_ids(f.table, candidates, {{}, 1}, {"t", security, principal}, budget);
        if (!admitted) return std::string(admitted.error().kind() == ErrorKind::WorkBudgetExceeded ? "over budget"
                                                                                                   : describe(admitted.error()));
        std::string out;
        for (uint64_t id : admitted->to_vector()) out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    }

    TableFixture f;
    // Row 2 appears twice on purpose: it is charged twice but admitted once, since the result is a
    // set.
    const std::vector<uint64_t> candidates{1, 2, 3, 2};
};

TEST_F(CandidateFilterTest, AdmitsWhatTheReadPoliciesAllowAndChargesCandidatesPlusMatches) {
    const SecurityCatalog listed{.rls_tables = {"t"}, .policies = {value_is(20)}};
    // Has a policy for "t" but does not list the table, so the policy is not applied and every
    // candidate passes.
    const SecurityCatalog unlisted{.rls_tables = {"other"}, .policies = {value_is(20)}};
    const SecurityCatalog no_policy_here{.rls_tables = {"t"}, .policies = {value_is(20, "other")}};
    const Principal reader{.user_id = 7, .username = "ann"};
    const Principal admin{.user_id = 1, .username = "root", .is_admin = true};
    struct Case {
        const char* what;
        const SecurityCatalog& security;
        const Principal& principal;
        std::vector<uint64_t> candidates;
        uint64_t budget;
        std::string admitted;
        uint64_t left;
    };
    // The charge is taken as one sum: 4 candidates plus 4 values make 8, so 100 becomes 92. A
    // budget of 7 is refused whole and stays at 7, instead of dropping to 3 after the candidates.
    // With no read policy nothing is admitted and only the candidates are charged, which leaves
    // 96.
    const Case cases[] = {
        // 4 candidates, repeats included, and 4 values fetched for them.
        {"policy on a listed table", listed, reader, candidates, 100, "2", 92},
        {"exactly enough budget", listed, reader, candidates, 8, "2", 0},
        {"short by one, after fetching", listed, reader, candidates, 7, "over budget", 7},
        {"administrator", listed, admin, candidates, 100, "1 2 3", 100},
        {"table not listed", unlisted, reader, candidates, 100, "1 2 3", 100},
        {"no candidates", listed, reader, {}, 100, "", 100},
        {"listed without a read policy", no_policy_here, reader, candidates, 100, "", 96},
    };
    for (const Case& c : cases) {
        // A new budget for each case, since charges are taken off the object itself.
        const AiQueryBudget budget(new_cancellation_scope(std::nullopt), c.budget, 10);
        EXPECT_EQ(filtered(c.security, c.principal, c.candidates, &budget), c.admitted) << c.what;
        EXPECT_EQ(budget.work_remaining(), c.left) << c.what;
    }
    EXPECT_EQ(filtered(listed, reader, candidates, nullptr), "2") << "without a budget nothing is charged";
}

TEST_F(CandidateFilterTest, ACancelledQueryIsStoppedBeforeFetchingAndTheTraceCountsWhatWasFiltered) {
    const SecurityCatalog listed{.rls_tables = {"t"}, .policies = {value_is(30)}};
    const Principal reader{.user_id = 7, .username = "ann"};
    const AiQueryBudget cancelled(new_cancellation_scope(std::nullopt), 100, 10);
    cancelled.cancel();
    auto refused = rls_filter_candidate_ids(f.table, candidates, {{}, 1}, {"t", listed, reader}, &cancelled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    // Nothing was charged, although the budget of 100 would have covered the work.
    EXPECT_EQ(cancelled.work_remaining(), 100u);

    // Opened after the refused call, so its counts cover the second call only.
    ScopedTraceFrame frame;
    auto admitted = rls_filter_candidate_ids(f.table, candidates, {{}, 1}, {"t", listed, reader}, nullptr);
    ASSERT_TRUE(admitted) << describe(admitted.error());
    EXPECT_EQ(admitted->to_vector(), std::vector<uint64_t>{3});
    EXPECT_EQ(frame.frame().retrieval_inputs, 4u);
    // Counts the values fetched for the candidates, repeats included, and not the rows admitted,
    // of which there is one.
    EXPECT_EQ(frame.frame().retrieval_matches, 4u);
}

}  // namespace
}  // namespace rerazuder::core::testing
