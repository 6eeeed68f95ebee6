// A failed statement inside an SQL transaction leaves the transaction's
// staging exactly as the statement found it, spilled frames included.

#include <gtest/gtest.h>

#include "query/src/router/staged_sql_transaction.h"
#include "query/src/session/query_control.h"
#include "query/src/session/statement_scope.h"
#include "query/tests/providers/provider_fixture.h"
#include "query/tests/router/staging_fixtures.h"

namespace rerazuder::query {
namespace {

using Marks = StagedOperations::Marks;
using test::put_row;

class StagedStatementUndo : public providers::test::ProviderDatabase {
protected:
    void SetUp() override {
        auto session = open_sql_session(db());
        ASSERT_TRUE(session) << to_string(session.error());
        session_ = *session;
        std::lock_guard lock(session_->transaction_mu);
        session_->transaction.open = true;
        session_->transaction.staged = staging_;
    }

    RegisteredQuery query() {
        auto registered = register_query(*session_->registry, session_->observer, QueryRegistration{});
        EXPECT_TRUE(registered);
        return *registered;
    }

    void stage_rows(std::int64_t from, std::int64_t count) {
        for (std::int64_t id = from; id < from + count; ++id) ASSERT_TRUE(staging_->stage(put_row(id)));
    }

    std::shared_ptr<SqlSession> session_;
    std::shared_ptr<StagedSqlTransaction> staging_ = std::make_shared<StagedSqlTransaction>();
};

// The statement stages rows one by one and fails on its last: from memory,
// across the move to a spill, and inside an existing spill.
TEST_F(StagedStatementUndo, AStatementWhoseLastRowFailsLeavesTheMarksAsTheyWere) {
    struct Case {
        const char* name;
        std::int64_t before;  // staged by earlier statements
        std::int64_t during;  // staged by the failing statement before its failure
    };
    const Case cases[] = {
        {"in memory", 10, 5},
        {"600, then 900 that spill", 600, 900},
        {"inside a spill", 1100, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        staging_->discard_all();
        {
            std::lock_guard lock(session_->transaction_mu);
            session_->transaction.aborted = false;
        }
        stage_rows(0, c.before);
        const Marks before = staging_->marks();
        const bool spilled_before = staging_->spilled();
        {
            const RegisteredQuery statement = query();
            auto scope = StatementScope::begin(*session_, statement, true);
            ASSERT_TRUE(scope) << to_string(scope.error());
            stage_rows(c.before, c.during);
            // The last row is too large to stage.
            ASSERT_FALSE(staging_->stage(core::PendingSqlExternalState{
                "items", std::vector<std::uint8_t>(kStagedOperationByteLimit, 0), 1}));
        }
        EXPECT_EQ(staging_->marks(), before);
        EXPECT_EQ(staging_->spilled(), spilled_before);
        EXPECT_TRUE(session_->transaction.aborted);
        const auto kept = test::read_all(*staging_);
        ASSERT_EQ(kept.size(), static_cast<std::size_t>(c.before));
        EXPECT_EQ(kept.back(), put_row(c.before - 1));
    }
}

TEST_F(StagedStatementUndo, ACompletedStatementKeepsItsRows) {
    stage_rows(0, 600);
    {
        const RegisteredQuery statement = query();
        auto scope = StatementScope::begin(*session_, statement, true);
        ASSERT_TRUE(scope);
        EXPECT_EQ(scope->kind(), StatementScope::Kind::InTransaction);
        stage_rows(600, 900);
        scope->complete();
    }
    EXPECT_TRUE(staging_->spilled());
    EXPECT_EQ(test::read_all(*staging_).size(), 1500u);
    EXPECT_FALSE(session_->transaction.aborted);
}

}  // namespace
}  // namespace rerazuder::query
