// The maintenance statements through a session: each engine change is
// published only through the statement's hook and recorded as its commit,
// so a statement cancelled before or at the hook publishes nothing and
// records no commit; a pass with nothing to do sends no commit event.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/include/database/table_lookup.h"
#include "fault/include/testing.h"
#include "query/src/session/sql_session.h"
#include "query/tests/ddl/ddl_session_fixture.h"

namespace rerazuder::query {
namespace {

class VacuumInto : public ddl::test::DdlStatements {
protected:
    std::string target() const { return (std::filesystem::path(db()->core().root().path).parent_path() / "copy").string(); }
};

TEST_F(VacuumInto, ACancelledCopyPublishesNothing) {
    ok("CREATE TABLE t (a BIGINT PRIMARY KEY)");
    ok("INSERT INTO t VALUES (1)");
    fault::testing::InjectionScope faults;
    const RegisteredQuery* running = nullptr;
    before_run = [&](const RegisteredQuery& query) { running = &query; };
    auto cancel = std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view) {
        running->control->request_cancel(core::CancellationReason::ClientRequest);
    });
    fault::testing::arm("backup.copy.file", fault::CallbackAction{cancel}, 1);
    auto cut = run("VACUUM INTO '" + target() + "'");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(QueryError::Kind::QueryCancelled)) << to_string(cut.error());
    EXPECT_EQ(to_string(cut.error()).find("committed=true"), std::string::npos) << to_string(cut.error());
    EXPECT_FALSE(std::filesystem::exists(target()));

    before_run = nullptr;
    EXPECT_EQ(shown("VACUUM INTO '" + target() + "'"), "ok");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(target()) / "_meta" / "backup.json"));
}

class RecordingObserver final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override {
        events.push_back(event);
        if (on_event) on_event(event);
    }
    // The interrupt checks and the commit events, in order.
    std::vector<std::uint8_t> maintenance() const {
        std::vector<std::uint8_t> out;
        for (std::uint8_t e : events) {
            if (e == 5 || e == 7 || e == 8 || e == 10) out.push_back(e);
        }
        return out;
    }
    std::vector<std::uint8_t> events;
    std::function<void(std::uint8_t)> on_event;
};

class MaintenanceStatements : public ddl::test::DdlStatements {
protected:
    void SetUp() override {
        DdlStatements::SetUp();
        session_->observer.install(observer);
    }
    // Rows in two runs of `table`, nothing in memory.
    void two_runs(const std::string& table) {
        ok("CREATE TABLE " + table + " (a BIGINT PRIMARY KEY, b BIGINT)");
        ok("CREATE INDEX " + table + "_b ON " + table + " (b)");
        ok("INSERT INTO " + table + " VALUES (1, 10), (2, 20)");
        EXPECT_EQ(shown("PRAGMA wal_checkpoint"), "0,0,0");
        ok("INSERT INTO " + table + " VALUES (3, 30)");
        EXPECT_EQ(shown("PRAGMA wal_checkpoint"), "0,0,0");
        ASSERT_EQ(runs(table), 2u);
    }
    std::size_t runs(const std::string& table) const {
        auto handle = core::table_handle(*db(), table);
        EXPECT_TRUE(handle) << handle.error().message();
        return handle ? core::lock_table(*handle).table().files().run_refs.size() : 0;
    }
    const CommitFields& progress() {
        fields_ = last_->control->commit_progress().fields;
        return fields_;
    }
    std::vector<std::uint8_t> events_of(const std::string& text) {
        observer->events.clear();
        EXPECT_EQ(shown(text), "ok") << text;
        return observer->maintenance();
    }

    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    CommitFields fields_;
};

using Events = std::vector<std::uint8_t>;

TEST_F(MaintenanceStatements, VacuumCompactsEveryTableAndCountsTheStatementOnce) {
    two_runs("t");
    two_runs("u");
    observer->events.clear();
    ok("VACUUM");
    EXPECT_EQ(runs("t"), 1u);
    EXPECT_EQ(runs("u"), 1u);
    const Events events = observer->maintenance();
    // One check before the first table, then both compactions, each with
    // its commit events.
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 7), (Events{5, 7, 8, 10, 7, 8, 10}));
    EXPECT_EQ(progress().committed_statements, 1u);
    ASSERT_TRUE(progress().last_commit_epoch);
    EXPECT_EQ(shown("SELECT a, b FROM t WHERE b = 20"), "2,20");
    EXPECT_EQ(shown("SELECT count(*) FROM u"), "3");

    // Nothing left to merge: no commit event from the table passes.
    for (const char* text : {"COMPACT", "compact database;", "VACUUM"}) {
        const Events again = events_of(text);
        ASSERT_FALSE(again.empty()) << text;
        EXPECT_EQ(again.front(), 5) << text;
        EXPECT_EQ(runs("t"), 1u) << text;
    }
}

TEST_F(MaintenanceStatements, ACancellationAtTheHookPublishesNothing) {
    two_runs("t");
    observer->on_event = [&](std::uint8_t event) {
        if (event == 7) last_->control->request_cancel(core::CancellationReason::ClientRequest);
    };
    observer->events.clear();
    auto cut = run("VACUUM");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(QueryError::Kind::QueryCancelled)) << to_string(cut.error());
    EXPECT_EQ(observer->maintenance(), (Events{5, 7}));
    EXPECT_EQ(progress().committed_statements, 0u);
    EXPECT_EQ(runs("t"), 2u);
    observer->on_event = nullptr;
    EXPECT_EQ(shown("SELECT count(*) FROM t"), "3");
}

TEST_F(MaintenanceStatements, ABackupCancelledAtItsHookIsNotPublished) {
    two_runs("t");
    const std::string target = (std::filesystem::path(db()->core().root().path).parent_path() / "copy").string();
    observer->on_event = [&](std::uint8_t event) {
        if (event == 7) last_->control->request_cancel(core::CancellationReason::ClientRequest);
    };
    observer->events.clear();
    auto cut = run("VACUUM INTO '" + target + "'");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(QueryError::Kind::QueryCancelled)) << to_string(cut.error());
    EXPECT_EQ(observer->maintenance(), (Events{7}));
    EXPECT_EQ(progress().committed_statements, 0u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target) / "_meta" / "backup.json"));

    observer->on_event = nullptr;
    EXPECT_EQ(events_of("VACUUM INTO '" + target + "'"), (Events{7, 8, 10}));
    EXPECT_EQ(progress().committed_statements, 1u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(target) / "_meta" / "backup.json"));
}

TEST_F(MaintenanceStatements, ACancellationAfterTheFirstTableKeepsItsCommit) {
    two_runs("t");
    two_runs("u");
    int commits = 0;
    observer->on_event = [&](std::uint8_t event) {
        if (event == 10 && ++commits == 1) last_->control->request_cancel(core::CancellationReason::ClientRequest);
    };
    observer->events.clear();
    auto cut = run("REINDEX");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(QueryError::Kind::QueryCancelled)) << to_string(cut.error());
    // The error reports the first table's compaction as committed.
    const auto* cancelled = cut.error().as<QueryCancelled>();
    ASSERT_NE(cancelled, nullptr);
    EXPECT_TRUE(cancelled->commit.committed);
    EXPECT_EQ(cancelled->commit.committed_statements, 1u);
    EXPECT_EQ(cancelled->commit.last_commit_epoch, progress().last_commit_epoch);
    EXPECT_EQ(progress().committed_statements, 1u);
    EXPECT_EQ(runs("t"), 1u);
    EXPECT_EQ(runs("u"), 2u);
}

TEST_F(MaintenanceStatements, WalCheckpointMakesEveryTablesRowsDurable) {
    ok("CREATE TABLE t (a BIGINT PRIMARY KEY)");
    ok("CREATE TABLE u (a BIGINT PRIMARY KEY)");
    ok("CREATE TABLE e (a BIGINT PRIMARY KEY)");
    ok("INSERT INTO t VALUES (1)");
    ok("INSERT INTO u VALUES (2)");
    observer->events.clear();
    EXPECT_EQ(shown("PRAGMA wal_checkpoint(FULL)"), "0,0,0");
    const Events events = observer->maintenance();
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 7), (Events{5, 7, 8, 10, 7, 8, 10}));
    EXPECT_EQ(progress().committed_statements, 1u);
    EXPECT_EQ(runs("t"), 1u);
    EXPECT_EQ(runs("u"), 1u);
    EXPECT_EQ(runs("e"), 0u);

    // Nothing in memory: no checkpoint commits.
    observer->events.clear();
    EXPECT_EQ(shown("PRAGMA main.wal_checkpoint"), "0,0,0");
    ASSERT_FALSE(observer->maintenance().empty());
    EXPECT_EQ(observer->maintenance().front(), 5);
    EXPECT_EQ(runs("t"), 1u);
}

TEST_F(MaintenanceStatements, ReindexTargetsATableAnIndexOrEverything) {
    two_runs("t");
    two_runs("u");
    EXPECT_EQ(shown("REINDEX nosuch"), "error: schema error: REINDEX target nosuch is not a table or index");
    EXPECT_EQ(runs("t"), 2u);
    ok("REINDEX u_b");
    EXPECT_EQ(runs("t"), 2u);
    EXPECT_EQ(runs("u"), 1u);
    ok("reindex T ;");
    EXPECT_EQ(runs("t"), 1u);
    EXPECT_EQ(shown("SELECT a FROM t WHERE b = 30"), "3");
    ok("REINDEX");
    ok("REINDEX   ");
    EXPECT_EQ(shown("REINDEX ;"), "error: schema error: missing identifier");
}

TEST_F(MaintenanceStatements, AnalyzeAndOptimizeVisitEveryTable) {
    EXPECT_EQ(events_of("ANALYZE"), Events{});
    two_runs("t");
    // The indexes are loaded: only the loop's check.
    EXPECT_EQ(events_of("ANALYZE t"), Events{5});
    EXPECT_EQ(events_of("ANALYZE\tnosuch"), Events{5});
    EXPECT_EQ(progress().committed_statements, 0u);
    EXPECT_EQ(shown("PRAGMA optimize"), "ok");
}

}  // namespace
}  // namespace rerazuder::query
