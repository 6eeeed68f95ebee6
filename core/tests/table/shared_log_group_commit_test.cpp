// Table commits on the database's shared log: concurrent committers of
// different tables share the log's syncs, and a failed shared sync fails
// every commit that waited on it.

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "core/src/table/table_internals.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using open_test::ScratchRoot;

constexpr int kTables = 8;

std::string table_name(int t) { return "t" + std::to_string(t); }

fault::CallbackAction callback(std::function<void(std::string_view)> f) {
    return fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(std::move(f))};
}

struct SharedLogFixture : ::testing::Test {
    ScratchRoot root;
    std::shared_ptr<Database> database;

    void SetUp() override {
        auto created = root.create();
        ASSERT_TRUE(created.has_value()) << created.error().message();
        database = *created;
        for (int t = 0; t < kTables; ++t) {
            auto table = create_table(*database, table_name(t), LiveTable{}, catalog_testing::catalog_table_schema(1));
            ASSERT_TRUE(table.has_value()) << table.error().message();
        }
    }

    // One row per table, each table committed on its own thread; every
    // committer appends before any of them syncs (they meet between the
    // append and the sync, where no lock is held). Injection is on.
    std::vector<Result<uint64_t>> commit_one_row_per_table() {
        std::latch appended(kTables);
        fault::testing::arm("commit.sync.before", callback([&](std::string_view) { appended.arrive_and_wait(); }));
        std::vector<Result<uint64_t>> outcomes(kTables, fail(Error::other("not run")));
        std::vector<std::thread> committers;
        for (int t = 0; t < kTables; ++t) {
            committers.emplace_back([&, t] {
                auto handle = table_handle(*database, table_name(t));
                if (!handle) {
                    outcomes[t] = fail(std::move(handle.error()));
                    appended.count_down();
                    return;
                }
                TableLockGuard guard = lock_table(*handle);
                TableEngine& table = table_engine_make_mut(guard);
                Row row;
                row.row_id = RowId{1};
                row.columns[1] = Value::int64(t);
                row.columns[2] = Value::int64(10 * t);
                table.mutable_staging(table_internal).staged.stage_row(std::move(row));
                outcomes[t] = commit_staged_writes(table);
            });
        }
        for (std::thread& committer : committers) committer.join();
        return outcomes;
    }

    std::vector<Row> rows_of(const Database& db, int t) {
        auto handle = table_handle(db, table_name(t));
        EXPECT_TRUE(handle.has_value());
        if (!handle) return {};
        auto rows = collect_visible_rows_now(*lock_table(*handle).share(), kLatestStamp);
        EXPECT_TRUE(rows.has_value());
        return rows.value_or(std::vector<Row>{});
    }
};

TEST_F(SharedLogFixture, CommittersOfEightTablesShareOneSyncAndAllSurviveAReopen) {
    const uint64_t syncs_before = database->core().sync()->syncs_run();
    std::vector<Result<uint64_t>> outcomes;
    {
        fault::testing::InjectionScope injection;
        outcomes = commit_one_row_per_table();
    }
    EXPECT_EQ(database->core().sync()->syncs_run() - syncs_before, 1u);
    std::set<uint64_t> epochs;
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        epochs.insert(*outcome);
    }
    EXPECT_EQ(epochs.size(), static_cast<size_t>(kTables));

    open_test::close_or_fail(database);
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    for (int t = 0; t < kTables; ++t) {
        const auto rows = rows_of(**reopened, t);
        ASSERT_EQ(rows.size(), 1u) << table_name(t);
        EXPECT_EQ(rows[0].columns.at(1).as_int64(), t);
        EXPECT_EQ(rows[0].columns.at(2).as_int64(), 10 * t);
    }
    open_test::close_or_fail(*reopened);
}

TEST_F(SharedLogFixture, AFailedSharedSyncFailsEveryCommitThatWaitedOnItAndPoisons) {
    const uint64_t syncs_before = database->core().sync()->syncs_run();
    std::vector<Result<uint64_t>> outcomes;
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("wal.fsync.before", fault::FailAction{});
        outcomes = commit_one_row_per_table();
    }
    // Nobody syncs again after the failed sync: its followers are failed
    // with it, never retried.
    EXPECT_EQ(database->core().sync()->syncs_run() - syncs_before, 1u);
    int told_the_cause = 0;
    for (const auto& outcome : outcomes) {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), ErrorKind::CommitOutcomeUnknown) << outcome.error().message();
        if (outcome.error().message().find("injected fault at `wal.fsync.before`") != std::string::npos) {
            ++told_the_cause;
        } else {
            EXPECT_NE(outcome.error().message().find("database poisoned by fsync error"), std::string::npos)
                << outcome.error().message();
        }
    }
    EXPECT_EQ(told_the_cause, 1) << "the leader reports the sync's own error";
    EXPECT_TRUE(database->core().sync()->poisoned());
    EXPECT_TRUE(database->core().poison()->is_set());

    // Nothing of the failed commits is read, and nothing more is committed.
    for (int t = 0; t < kTables; ++t) EXPECT_TRUE(rows_of(*database, t).empty()) << table_name(t);
    auto handle = table_handle(*database, table_name(0));
    ASSERT_TRUE(handle.has_value());
    TableLockGuard guard = lock_table(*handle);
    TableEngine& table = table_engine_make_mut(guard);
    Row row;
    row.row_id = RowId{2};
    row.columns[1] = Value::int64(2);
    table.mutable_staging(table_internal).staged.stage_row(std::move(row));
    auto refused = commit_staged_writes(table);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("poisoned"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace rerazuder::core
