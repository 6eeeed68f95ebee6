// ALTER COLUMN takes the database's locks in its one order: a loop of column
// changes with backfill commits, run beside a backup, doctor and commits of
// another table, finishes with every thread done.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/src/backup/backup.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/ddl/column_backfill.h"
#include "core/src/maintenance/doctor.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;

ColumnChange nullable(bool on) {
    ColumnChange change;
    change.flags = ColumnFlags{on ? ColumnFlags::kNullable : 0u};
    return change;
}

ColumnChange default_of(std::optional<DefaultExpr> value) {
    ColumnChange change;
    change.default_value = std::move(value);
    return change;
}

TEST(AlterColumnLockOrderTest, AlterColumnRunsBesideABackupDoctorAndCommitsAndEverythingFinishes) {
    MaintenanceDatabase db;
    const std::uint64_t a = db.add_table("a");
    db.add_table("b");
    const Database& database = db.database();
    constexpr int kRounds = 8;
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    testing::ScratchDir backups;
    const auto expect_ok = [](const auto& outcome, const std::string& what) {
        EXPECT_TRUE(outcome.has_value()) << what << ": " << outcome.error().message();
    };
    ASSERT_TRUE(backfill_column(database, "a", "v", nullable(true)).has_value());

    std::vector<std::future<void>> threads;
    threads.push_back(std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            // A row without v, then v given a default and made NOT NULL, which
            // fills the row through a commit of its own.
            expect_ok(backfill_column(database, "a", "v", default_of(std::nullopt)), "drop default");
            CommitInput input;
            input.txn_id = database.core().next_transaction_id().value_or(0);
            input.snapshot = current_read_point(database.core()).value_or(SnapshotStamp{});
            input.writes = {StagedWrite{a, staged_op::Insert{{Cell{1, Value::int64(1000 + i)}}}}};
            expect_ok(commit_write_set(database, std::move(input)), "insert");
            expect_ok(backfill_column(database, "a", "v", default_of(DefaultExpr::static_value(Value::int64(0)))),
                      "set default");
            expect_ok(backfill_column(database, "a", "v", nullable(false)), "set not null");
            expect_ok(backfill_column(database, "a", "v", nullable(true)), "drop not null");
        }
    }));
    threads.push_back(std::async(std::launch::async, [&] {
        for (int k = 1; k <= 4 * kRounds; ++k) db.commit_rows("b", k, k);
    }));
    threads.push_back(std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            auto outcome = doctor_database(database, scope, [] { return true; });
            expect_ok(outcome, "doctor");
            if (outcome) {
                EXPECT_TRUE(outcome->quarantined.empty());
            }
        }
    }));
    threads.push_back(std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            expect_ok(backup_database(database, backups.at("bk" + std::to_string(i)), scope, [] { return true; }),
                      "backup");
        }
    }));
    for (std::future<void>& thread : threads) {
        if (thread.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            // A deadlock: the stuck threads can never be joined.
            std::fprintf(stderr, "ALTER COLUMN, backup, doctor and commits did not finish within 5 minutes\n");
            std::abort();
        }
    }

    std::map<std::int64_t, std::int64_t> filled;
    for (int i = 0; i < kRounds; ++i) filled[1000 + i] = 0;
    EXPECT_EQ(db.rows("a"), filled);
    EXPECT_EQ(db.rows("b"), maintenance_test::expected_rows(1, 4 * kRounds));
}

}  // namespace
}  // namespace rerazuder::core
