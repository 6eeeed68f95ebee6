/*
 * Checks how a SQL session is built, what it holds, and how statements, security and transactions
 * act on it. Two tests open a real scratch database; the others use SessionFixture, whose source,
 * executor and foreign-key join are doubles that give set answers and record their calls. What the
 * source reports is set before build(), because the session takes its tables and principal from it
 * there. Queries are registered with the session's own registry before they are passed to
 * planning, execution or the join path.
 */
#include "query/src/session/sql_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/ddl/building_tables.h"
#include "core/include/security/principal.h"
#include "core/include/security/security_catalog.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/database/catalog_access.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/modules/module.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/support/scratch_database.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

using test::SessionFixture;

TEST(SqlSession, BuildRegistersFunctionsThenModulesThenTablesThenExternalTables) {
    SessionFixture f;
    // The names are deliberately out of order: the calls below list b before a, so tables are
    // registered in the order the source gives them.
    f.source->tables = {"b", "a"};
    f.source->externals = {"e"};
    // A new recorder starts with an empty call list, so the calls compared below come from this
    // build alone.
    f.executor = std::make_shared<test::RecordingExecutor>();
    auto session = f.build();
    ASSERT_TRUE(session);
    EXPECT_EQ(f.executor->calls(),
              (std::vector<std::string>{"functions", "modules", "table b", "table a", "external e"}));
    EXPECT_TRUE((*session)->modules);
    EXPECT_EQ((*session)->tables.size(), 2u);
    EXPECT_TRUE((*session)->default_table.has_value());
    EXPECT_TRUE((*session)->execution_gate->permit_available());
}

TEST(SqlSession, APrincipalWhoseUserIsGoneFailsTheBuild) {
    struct Case {
        bool require_auth;
        std::uint64_t user_id;
        bool user_exists;
        bool builds;
        int resolutions;
    };
    const std::vector<Case> cases = {
        {true, 0, false, false, 1},  // authentication required: always checked
        {false, 4, false, false, 1},  // a named user: checked
        {false, 0, false, true, 0},   // neither: kept without a lookup
        {true, 4, true, true, 1},
    };
    for (const Case& c : cases) {
        SessionFixture f;
        f.source->requires_auth = c.require_auth;
        f.source->user_exists = c.user_exists;
        // The fixture comes with a session of its own, so the count is set back to 0 and covers
        // only the build below.
        f.source->resolutions = 0;
        core::Principal principal;
        principal.user_id = c.user_id;
        auto session = f.build(principal);
        // In the third row the build succeeds although the user does not exist, since with user id
        // 0 and no required authentication nobody looks: the count stays 0 and principal_checked
        // stays false.
        EXPECT_EQ(session.has_value(), c.builds);
        EXPECT_EQ(f.source->resolutions, c.resolutions);
        if (!session) {
            EXPECT_EQ(to_string(session.error()),
                      "rerazuder error: authentication required: this database has require_auth enabled; reopen with "
                      "open_with_credentials / open_encrypted_with_credentials");
        } else {
            EXPECT_EQ((*session)->principal_checked, c.resolutions == 1);
        }
    }
}

TEST(SqlSession, OnlyLiveTablesAreRegistered) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_user_table(*scratch.db, "live", test::two_int_columns()));
    // A table that a CREATE TABLE AS is still filling is present in the database but is not live.
    // It must stay out of the session's tables, and naming it in a statement has to fail as if it
    // did not exist.
    ASSERT_TRUE(core::create_ctas_building_table(*scratch.db, "__rerazuder_ctas_build_1", "t", "q1",
                                                 test::two_int_columns()));
    auto session = open_sql_session(scratch.db);
    ASSERT_TRUE(session) << to_string(session.error());
    ASSERT_EQ((*session)->tables.size(), 1u);
    EXPECT_TRUE((*session)->tables.contains("live"));
    // The executor plans over the live table only.
    auto query = register_query(*(*session)->registry, (*session)->observer, {}).value();
    auto planned = run_with_cancellation(**session, "select k from live", query);
    ASSERT_TRUE(planned) << to_string(planned.error());
    // The failure belongs to this plan alone. The registered query stays usable, and the same
    // handle runs a statement next.
    auto building = run_with_cancellation(**session, "select k from __rerazuder_ctas_build_1", query);
    ASSERT_FALSE(building);
    EXPECT_EQ(to_string(building.error()), "sqlite error: table __rerazuder_ctas_build_1 not found");
    // The statement pipeline runs the text.
    auto ran = execute_registered_statement(*session, "select 1", query);
    ASSERT_TRUE(ran) << to_string(ran.error());
    ASSERT_EQ(ran->batches().size(), 1u);
    EXPECT_EQ(ran->batches()[0]->num_rows(), 1u);
    auto module = (*session)->modules->find_module("json_each");
    ASSERT_TRUE(module) << to_string(module.error());
    EXPECT_EQ((*module)->name(), "json_each");
    auto unknown = (*session)->modules->find_module("nosuch");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(to_string(unknown.error()), "schema error: external table module nosuch is not registered");
}

TEST(SqlSession, TheForeignKeyJoinPathDeclinesWhatItCannotServeAndIsUnaskedUnderSecurity) {
    test::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.db);
    ASSERT_TRUE(core::create_user_table(*scratch.db, "live", test::two_int_columns()));
    auto session = open_sql_session(scratch.db).value();
    auto query = register_query(*session->registry, session->observer, {}).value();
    // Nothing refuses: a statement it does not serve is declined.
    EXPECT_FALSE(try_fk_join_aggregate(*session, nullptr, query).has_value());
    // A plain scan has neither a join nor an aggregate. Declining is an empty optional, which is
    // different from an optional that holds an error.
    auto planned = session->executor->plan_statement("SELECT * FROM live").value();
    EXPECT_FALSE(try_fk_join_aggregate(*session, planned, query).has_value());

    core::SecurityCatalog security;
    security.rls_tables = {"live"};
    // The policy is set after the session was opened, and the session reports it at once, so the
    // answer reflects the database's current state and not what held at opening.
    ASSERT_TRUE(core::set_security_policy(*scratch.db, security));
    EXPECT_TRUE(session_has_security(*session));
    EXPECT_FALSE(try_fk_join_aggregate(*session, nullptr, query).has_value());
}

TEST(SqlSession, SecurityInForceLeavesTheForeignKeyJoinAggregationUnasked) {
    struct Case {
        bool session_principal;
        bool database_principal;
        bool security_entries;
    };
    const std::vector<Case> cases = {
        {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
    // Any one of the three sources of security is enough to keep the join path from being asked;
    // only the first row has none.
    for (const Case& c : cases) {
        SessionFixture f;
        f.source->security_entries = c.security_entries;
        if (c.database_principal) f.source->principal = core::Principal{};
        // The double is ready to answer with an empty result, so an empty optional below can only
        // mean that it was not used.
        f.fk_join->answer = QueryResult<RecordBatches>(RecordBatches{});
        auto session = f.build(c.session_principal ? std::optional<core::Principal>(core::Principal{}) : std::nullopt)
                           .value();
        auto query = register_query(*session->registry, session->observer, {}).value();
        const bool secured = c.session_principal || c.database_principal || c.security_entries;
        EXPECT_EQ(session_has_security(*session), secured);
        EXPECT_EQ(try_fk_join_aggregate(*session, nullptr, query).has_value(), !secured);
        // Counting the calls shows that under security the join was never asked, rather than asked
        // and its answer dropped.
        EXPECT_EQ(f.fk_join->calls.size(), secured ? 0u : 1u);
    }
}

TEST(SqlSession, TheAggregationSeesTheLockedTablesAndTheStatementsLimits) {
    SessionFixture f;
    f.source->tables = {"orders", "customers"};
    auto session = f.build().value();
    // Gives the double the session's table mutex, so that at each call it can record whether the
    // lock is held. This has to be in place before the first call.
    f.fk_join->tables_mu = &session->tables_mu;
    auto query = register_query(*session->registry, session->observer, {}).value();

    EXPECT_FALSE(try_fk_join_aggregate(*session, nullptr, query).has_value());  // not such an aggregate
    {
        // The limits apply to calls made within this block. The call before it ran outside any
        // such scope and therefore saw the default limits.
        TaskLocalScope scope(SqlLimits{5, 6}, query);
        f.fk_join->answer = QueryResult<RecordBatches>(fail(QueryError::invalid_query_state("boom")));
        auto failed = try_fk_join_aggregate(*session, nullptr, query);
        // The outer optional is set and the inner result is an error: the join was tried and
        // failed, and that error must reach the caller instead of being taken for a decline.
        ASSERT_TRUE(failed && !failed->has_value());
        EXPECT_EQ(to_string(failed->error()), "invalid query state: boom");
    }
    ASSERT_EQ(f.fk_join->calls.size(), 2u);
    EXPECT_EQ(f.fk_join->calls[0].limits, default_sql_limits());
    EXPECT_EQ(f.fk_join->calls[1].limits, (SqlLimits{5, 6}));
    for (const auto& call : f.fk_join->calls) {
        // The names arrive sorted, although the source listed orders first.
        EXPECT_EQ(call.tables, (std::vector<std::string>{"customers", "orders"}));
        EXPECT_TRUE(call.tables_locked);
    }
}

TEST(SqlSession, InvalidationEmptiesBothCachesAndRestartsTheirClocks) {
    SessionFixture f;
    {
        std::lock_guard lock(f.session->result_cache_mu);
        f.session->result_cache.insert({"select 1", 3, 0}, std::make_shared<RecordBatches>(), 10);
        EXPECT_TRUE(f.session->result_cache.lookup({"select 1", 3, 0}));
        // The text matches but the second part of the key is 4 and not 3, so an entry is found
        // only when the whole key agrees.
        EXPECT_FALSE(f.session->result_cache.lookup({"select 1", 4, 0}));
        // The insert, the hit and the miss each moved the clock by one, so a lookup that finds
        // nothing counts as well.
        EXPECT_EQ(f.session->result_cache.clock(), 3u);
    }
    invalidate_session_caches(*f.session);
    EXPECT_EQ(f.session->result_cache.clock(), 0u);
    EXPECT_EQ(f.session->result_cache.bytes(), 0u);
    EXPECT_EQ(f.session->result_cache.size(), 0u);
    // The other cache belongs to the executor, so it is emptied through a call, and the double's
    // last recorded call shows that it was made.
    EXPECT_EQ(f.executor->calls().back(), "invalidate");
}

TEST(SqlSession, ReadSetsAreKeptOnlyUnderSerializable) {
    struct Case {
        bool open;
        std::optional<IsolationLevel> own;
        IsolationLevel session_default;
        std::set<std::string> read_set;
    };
    // The transaction's own level decides when it has one, and the session default only when it
    // has none. In the third row RepeatableRead therefore overrides a Serializable default and
    // nothing is kept. The last row has no open transaction, so there is nothing to collect reads
    // for.
    const std::vector<Case> cases = {
        {true, IsolationLevel::Serializable, IsolationLevel::RepeatableRead, {"a", "b"}},
        {true, std::nullopt, IsolationLevel::Serializable, {"a", "b"}},
        {true, IsolationLevel::RepeatableRead, IsolationLevel::Serializable, {}},
        {true, IsolationLevel::ReadCommitted, IsolationLevel::RepeatableRead, {}},
        {false, std::nullopt, IsolationLevel::Serializable, {}},
    };
    for (const Case& c : cases) {
        SessionFixture f;
        f.source->tables = {"a", "b"};
        auto session = f.build().value();
        session->transaction.open = c.open;
        session->transaction.isolation = c.own;
        session->default_isolation = c.session_default;
        // external_x is not among the session's tables, so it is left out of the read set even
        // under Serializable.
        note_plan_reads(*session, {"a", "b", "external_x"});
        EXPECT_EQ(session->transaction.read_set, c.read_set);
    }
}

TEST(SqlSession, ResetReleasesTheTransactionsLocksOutsideTheSlot) {
    SessionFixture f;
    // Resetting with no open transaction is allowed and releases nothing.
    reset_sql_transaction(*f.session);
    EXPECT_TRUE(f.source->released.empty());
    f.session->transaction.open = true;
    // Locks are released by owner number, so the reset has to hand 42 to the source before that
    // number is lost with the rest of the transaction's state.
    f.session->transaction.holds_locks = true;
    f.session->transaction.lock_owner = 42;
    f.session->transaction.read_set = {"a"};
    reset_sql_transaction(*f.session);
    // The owner appears once: one reset releases its locks a single time.
    EXPECT_EQ(f.source->released, std::vector<std::uint64_t>{42});
    EXPECT_FALSE(f.session->transaction.open);
    EXPECT_TRUE(f.session->transaction.read_set.empty());
}

}  // namespace
}  // namespace rerazuder::query
