// A scored read under a principal: the row policies leave out the rows the
// principal may not see, masked columns carry their masked value, a change
// of the rules during the read runs it again; a request without a database
// reads nothing; exact hits come in rank order, a hit whose row is gone by
// the fetch leaving a gap.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "core/include/ddl/catalog_commands.h"
#include "core/include/database/catalog_access.h"
#include "core/include/security/principal.h"
#include "core/include/security/security_catalog.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/security/user_accounts.h"
#include "core/include/security/user_entry.h"
#include "query/src/scored/scored_call.h"
#include "query/src/scored/scored_read.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::scored {
namespace {

using providers::test::cell;
using providers::test::column;
using providers::test::text;
using providers::test::type;

functions::TableArgument text_arg(std::string_view v) {
    return functions::TableArgument{functions::ArgumentType{functions::TypeCode::Utf8, true}, functions::SqlValue::text(std::string(v))};
}
functions::TableArgument int_arg(std::int64_t v) {
    return functions::TableArgument{functions::ArgumentType{functions::TypeCode::Int64, true}, functions::SqlValue::int64(v)};
}

// docs: id (1), owner (2), secret (3), v (4, Dense ANN); eight rows, alice
// owning the odd ids.
class ScoredReadSecurity : public providers::test::ProviderDatabase {
protected:
    // Builds the table and its rows first, then the user, role and grants, and installs the row
    // policy and mask last. The inserts therefore run before any rule applies to the table.
    void SetUp() override {
        core::IndexOptions dense;
        dense.ann = core::AnnOptions{};
        dense.ann->quantization = core::AnnQuantization::dense();
        create("docs",
               {column(1, "id", type(core::TypeKind::Int64), true), column(2, "owner", type(core::TypeKind::Bytes)),
                column(3, "secret", type(core::TypeKind::Bytes)), column(4, "v", core::TypeId::embedding(2))},
               {core::IndexDef{"v_ann", 4, core::IndexKind::Ann, std::nullopt, dense}});
        std::vector<std::vector<core::Cell>> rows;
        // The second vector component is id / 10, so row 1 is (1, 0.1) and row 8 is (1, 0.8): the
        // angle to the query vector [1, 0] grows with the id. Odd ids go to alice, which gives her
        // 1, 3, 5 and 7.
        for (std::int64_t id = 1; id <= 8; ++id) {
            rows.push_back({cell(1, core::Value::int64(id)), cell(2, text(id % 2 == 1 ? "alice" : "bob")),
                            cell(3, text("s" + std::to_string(id))),
                            cell(4, core::Value::embedding({1.0F, static_cast<float>(id) / 10})) });
        }
        insert("docs", std::move(rows));
        ASSERT_TRUE(core::create_user(*db(), "alice", "alice-pw").has_value());
        ASSERT_TRUE(core::create_role(*db(), "reader").has_value());
        // The select right reaches alice through the role, so a row missing from her result is due
        // to the row policy and not to a lacking table permission.
        ASSERT_TRUE(core::grant_permission(*db(), "reader", core::Permission::select("docs")).has_value());
        ASSERT_TRUE(core::grant_role(*db(), "alice", "reader").has_value());
        core::SecurityCatalog security;
        security.rls_tables = {"docs"};
        core::RowPolicy own;
        own.name = "own_rows";
        own.table = "docs";
        own.command = core::PolicyCommand::Select;
        // Column 2 is the owner: a row passes when its owner equals the name of the reading user,
        // so for alice row 3 passes and row 4 does not.
        own.using_ = core::SecurityExpr::column_eq_current_user(2);
        security.policies = {own};
        core::ColumnMask hidden;
        hidden.name = "secret_hidden";
        hidden.table = "docs";
        // Masks the column by its id in the table, 3, which is not its place in the result: there
        // the secret comes second.
        hidden.column = 3;
        hidden.strategy = core::MaskStrategy::redact("***");
        security.masks = {hidden};
        ASSERT_TRUE(core::set_security_policy(*db(), std::move(security)).has_value());
    }

    // Builds the principal from the user entry and the roles as the catalog holds them now, so it
    // has to be called after the grants in the set-up. Without a matching user it gives a default
    // principal.
    core::Principal alice() {
        std::optional<core::Principal> out;
        db()->core().catalog().read([&](const core::Catalog& catalog) {
            for (const core::UserEntry& user : catalog.users) {
                if (user.username == "alice") out = core::build_principal(user, catalog.roles);
            }
        });
        return out.value_or(core::Principal{});
    }

    // Plans a search of `docs` for the given principal and database. Both are passed through
    // unchecked, so a missing one shows up when the read runs and not in the plan.
    QueryResult<ScoredRequest> request(std::optional<core::Principal> principal, std::shared_ptr<core::Database> database) {
        // Asks for 8 hits, as many as the table has rows, so that the limit alone cannot explain a
        // shorter result.
        const std::vector<functions::TableArgument> args = {text_arg("docs"), text_arg("v"), text_arg("[1, 0]"),
                                                            int_arg(8), text_arg("id, secret")};
        // The planner asks this callback for the table by name; nullopt means that there is no
        // such table.
        return plan_scored_call(ScoredKind::AnnSearch, args, [&](std::string_view name) -> std::optional<ScoredTable> {
            if (name != "docs") return std::nullopt;
            return ScoredTable{handle("docs"), database, principal, false};
        });
    }

    // The second figure is the work budget, ample here; the test for a budget that is too small
    // lowers just that one.
    core::AiQueryBudget budget_{core::new_cancellation_scope(std::nullopt), 1'000'000, 250'000};
};

TEST_F(ScoredReadSecurity, APrincipalSeesItsRowsWithMaskedCells) {
    auto planned = request(alice(), db());
    ASSERT_TRUE(planned.has_value()) << to_string(planned.error());
    auto batch = run_scored_read(*planned, budget_);
    ASSERT_TRUE(batch.has_value()) << to_string(batch.error());
    for (std::size_t row = 0; row < batch->num_rows(); ++row) {
        EXPECT_EQ(batch->column(0)->values<std::int64_t>()[row] % 2, 1);
        EXPECT_EQ(batch->column(1)->text(row), "***");
    }
    // The loop above passes on an empty batch, so the count is what proves that alice's rows 1, 3,
    // 5 and 7 did arrive.
    EXPECT_EQ(batch->num_rows(), 4U);
}

// Planning succeeds without a principal; the refusal comes from the read, once it meets the
// table's rules.
TEST_F(ScoredReadSecurity, AReadWithoutAPrincipalOnASecuredTableIsRefused) {
    auto planned = request(std::nullopt, db());
    ASSERT_TRUE(planned.has_value()) << to_string(planned.error());
    auto batch = run_scored_read(*planned, budget_);
    ASSERT_FALSE(batch.has_value());
    EXPECT_NE(to_string(batch.error()).find("authentication required"), std::string::npos) << to_string(batch.error());
}

// The table handle is still valid, so the plan is made as usual and the null database is reported
// by the read as an error.
TEST_F(ScoredReadSecurity, ARequestWithoutADatabaseReadsNothing) {
    auto planned = request(alice(), nullptr);
    ASSERT_TRUE(planned.has_value()) << to_string(planned.error());
    auto batch = run_scored_read(*planned, budget_);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(to_string(batch.error()), "invalid query state: scored read without a database");
}

TEST_F(ScoredReadSecurity, AWorkBudgetTooSmallForTheFetchFails) {
    auto planned = request(alice(), db());
    ASSERT_TRUE(planned.has_value());
    // Same request and principal as the passing read, with the work budget cut from 1,000,000 to
    // 3, so the failure can be put down to the budget.
    const core::AiQueryBudget small(core::new_cancellation_scope(std::nullopt), 3, 250'000);
    auto batch = run_scored_read(*planned, small);
    ASSERT_FALSE(batch.has_value());
    EXPECT_NE(to_string(batch.error()).find("AI query work budget exceeded"), std::string::npos)
        << to_string(batch.error());
}

// points: id (1), v (2, Dense ANN); six rows, each further from [1, 0] than
// the one before; no users and no rules.
class ScoredReadOrder : public providers::test::ProviderDatabase {
protected:
    // Vectors are (1, id / 4), from (1, 0.25) for id 1 to (1, 1.5) for id 6. Cosine distance to
    // [1, 0] rises from about 0.03 to about 0.45, so the nearest-first order is the id order and
    // each row's rank equals its id.
    void SetUp() override {
        core::IndexOptions dense;
        dense.ann = core::AnnOptions{};
        dense.ann->quantization = core::AnnQuantization::dense();
        create("points", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "v", core::TypeId::embedding(2))},
               {core::IndexDef{"v_ann", 2, core::IndexKind::Ann, std::nullopt, dense}});
        std::vector<std::vector<core::Cell>> rows;
        for (std::int64_t id = 1; id <= 6; ++id) {
            rows.push_back({cell(1, core::Value::int64(id)),
                            cell(2, core::Value::embedding({1.0F, static_cast<float>(id) / 4}))});
        }
        insert("points", std::move(rows));
    }

    // Plans an exact search by cosine distance. `limit` caps the hits returned, while the 6 before
    // it matches the number of rows in the table.
    QueryResult<ScoredRequest> exact(std::int64_t limit) {
        const std::vector<functions::TableArgument> args = {text_arg("points"), text_arg("v"), text_arg("[1, 0]"),
                                                            int_arg(6), int_arg(limit), text_arg("cosine"),
                                                            text_arg("id")};
        return plan_scored_call(ScoredKind::AnnExact, args, [&](std::string_view name) -> std::optional<ScoredTable> {
            if (name != "points") return std::nullopt;
            // No principal is given, which this table accepts because no rules were set on it.
            return ScoredTable{handle("points"), db(), std::nullopt, false};
        });
    }

    core::AiQueryBudget budget_{core::new_cancellation_scope(std::nullopt), 1'000'000, 250'000};
};

// A hit whose row is gone by the fetch leaves its rank out; the rest come in
// rank order whatever order the fetch returned them in.
TEST_F(ScoredReadOrder, AnExactHitWhoseRowIsGoneLeavesAGapInTheRanks) {
    auto planned = exact(5);
    ASSERT_TRUE(planned.has_value()) << to_string(planned.error());
    // The hook changes the rows between the fetch and the building of the result, so it must be
    // set before the read runs. Dropping id 3 from the five fetched rows and reversing the rest
    // guarantees that they are not handed on in rank order.
    planned->fetched_rows_hook = [](std::vector<core::Row>& rows) {
        // Columns of a fetched row are looked up by column id, and 1 is `id`.
        std::erase_if(rows, [](const core::Row& row) { return row.columns.at(1) == core::Value::int64(3); });
        std::reverse(rows.begin(), rows.end());
    };
    auto batch = run_scored_read(*planned, budget_);
    ASSERT_TRUE(batch.has_value()) << to_string(batch.error());
    std::string shown;
    for (std::size_t row = 0; row < batch->num_rows(); ++row) {
        shown += std::to_string(batch->column(0)->values<std::int64_t>()[row]) + ":" +
                 std::to_string(batch->column(1)->values<std::uint64_t>()[row]) + " ";
    }
    // Each entry is id:rank. Rank 3 is absent and id 4 keeps rank 4: ranks are fixed by the search
    // and not renumbered after the fetch. Id 6 is missing because the limit is 5.
    EXPECT_EQ(shown, "1:1 2:2 4:4 5:5 ");
}

// Scores handed to SQL as 32-bit floats must be finite; the first failing
// hit ends the read with its column's text.
TEST(IndexScores, NonFiniteScoresNeverReachACell) {
    using core::CandidateScore;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // `expected` is the error text, or "ok" when the score must be accepted.
    struct Case {
        ScoredKind kind;
        AnnForm form;
        CandidateScore score;
        const char* expected;
    };
    // Two things are checked: that the score's kind fits the index form, and that its value is
    // finite as a 32-bit float. A Hamming distance of 3 is fine for BinarySign yet refused for
    // Dense and Product. A negative distance such as -0.5 is accepted. 1e39 is finite as a double
    // but beyond the float maximum of about 3.4e38, so it fails like an infinity.
    const Case cases[] = {
        {ScoredKind::AnnSearch, AnnForm::Dense, CandidateScore::ann_cosine_distance(-0.5F), "ok"},
        {ScoredKind::AnnSearch, AnnForm::Dense, CandidateScore::ann_cosine_distance(nan),
         "ann_cosine_distance exceeds finite f32 range"},
        {ScoredKind::AnnSearch, AnnForm::Dense, CandidateScore::ann_hamming_distance(3),
         "binary Hamming score on Dense ANN index"},
        {ScoredKind::AnnSearch, AnnForm::Product, CandidateScore::ann_cosine_distance(inf),
         "ann_distance exceeds finite f32 range"},
        {ScoredKind::AnnSearch, AnnForm::Product, CandidateScore::ann_hamming_distance(3),
         "non-ADC score for Product ANN index"},
        {ScoredKind::AnnSearch, AnnForm::BinarySign, CandidateScore::ann_hamming_distance(3), "ok"},
        {ScoredKind::SparseSearch, AnnForm::BinarySign, CandidateScore::sparse_dot_product(0.1), "ok"},
        {ScoredKind::SparseSearch, AnnForm::BinarySign, CandidateScore::sparse_dot_product(1e39),
         "sparse_score exceeds finite f32 range"},
        {ScoredKind::MinHashSearch, AnnForm::BinarySign, CandidateScore::minhash_estimated_jaccard(inf),
         "estimated_jaccard exceeds finite f32 range"},
    };
    for (const Case& c : cases) {
        IndexSearch search{c.kind, core::HybridRetriever{}, c.form};
        // One hit is enough, since each case looks at a single score. The trailing 2 is the rank
        // expected back below; it differs from the hit's position, 0, so the two cannot be mixed
        // up unnoticed.
        const std::vector<core::RetrieverCandidate> hits = {core::RetrieverCandidate{c.score, 7, 2}};
        // Holds positions in `hits`, not ranks: the one output row is taken from hit 0.
        const std::vector<std::size_t> order = {0};
        auto columns = index_scores(search, hits, order);
        EXPECT_EQ(columns ? std::string("ok") : columns.error().text(), c.expected);
        // On success the first column carries the hit's own rank, 2, and not one counted from the
        // output row.
        if (columns) EXPECT_EQ((*columns)[0]->values<std::uint64_t>()[0], 2U);
    }
}

}  // namespace
}  // namespace rerazuder::query::scored
