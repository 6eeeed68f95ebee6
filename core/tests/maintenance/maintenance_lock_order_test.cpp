// The maintenance paths take the database's locks in its one order: run
// together with commits, checkpoints (of tables and of the database) and a
// backup, they all finish and the
// committed rows are all there.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/src/backup/backup.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/maintenance/database_compaction.h"
#include "core/src/maintenance/doctor.h"
#include "core/src/maintenance/storage_reclamation.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;

TEST(MaintenanceLockOrderTest, MaintenanceRunsBesideCommitsAndABackupAndEverythingFinishes) {
    MaintenanceDatabase db;
    db.add_table("a");
    db.add_table("b");
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    const auto expect = [&](bool ok, const std::string& what) {
        if (ok) return;
        ++failures;
        ADD_FAILURE() << what;
    };
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    testing::ScratchDir backups;

    std::vector<std::thread> threads;
    for (const char* table : {"a", "b"}) {
        threads.emplace_back([&, table] {
            for (int k = 1; k <= 4 * kRounds; ++k) {
                db.commit_rows(table, k, k);
                if (k % 8 == 0) db.flush(table);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto outcome = doctor_database(db.database(), scope, [] { return true; });
            expect(outcome.has_value() && outcome->quarantined.empty(), "doctor");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto outcome = collect_garbage(db.database(), scope, [] { return true; });
            expect(outcome.has_value(), outcome ? "" : outcome.error().message());
            expect(compact_all(db.database()).has_value(), "compaction");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto trimmed = checkpoint_database(db.core());
            expect(trimmed.has_value(), trimmed ? "" : trimmed.error().message());
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            auto outcome = backup_database(db.database(), backups.at("bk" + std::to_string(i)), scope,
                                           [] { return true; });
            expect(outcome.has_value(), outcome ? "" : outcome.error().message());
        }
    });
    ::testing::internal::CaptureStderr();
    for (auto& t : threads) t.join();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures.load(), 0);
    db.crash_and_reopen();
    for (const char* table : {"a", "b"}) EXPECT_EQ(db.rows(table), maintenance_test::expected_rows(1, 4 * kRounds));
}

}  // namespace
}  // namespace rerazuder::core
