// Whole-database compaction merges the runs of every live table that has
// more than one, keeps what every retained epoch sees, and reports each
// table it compacted on standard error.

#include "core/src/maintenance/database_compaction.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/src/database/history_retention.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;
using Rows = std::map<std::int64_t, std::int64_t>;

std::size_t run_count(const MaintenanceDatabase& db, const std::string& table) {
    auto handle = table_handle(db.database(), table);
    EXPECT_TRUE(handle.has_value());
    return handle ? lock_table(*handle).table().files().run_refs.size() : 0;
}

TEST(DatabaseCompactionTest, EveryRetainedEpochReadsTheSameRowsAfterwards) {
    MaintenanceDatabase db;
    ASSERT_TRUE(set_history_retention(db.core(), 1000).has_value());
    db.add_table("history");
    db.add_table("single");
    db.add_table("empty");
    const std::uint64_t first = db.core().data_version();
    // Inserts, updates and deletions spread over three runs.
    db.commit_rows("history", 1, 4);
    db.flush("history");
    db.delete_rows("history", {2, 3, 4});
    db.commit_rows("history", 2, 3, 100, 12);
    db.flush("history");
    db.delete_rows("history", {1, 13});
    db.commit_rows("history", 3, 5, 1000, 23);
    db.flush("history");
    db.commit_rows("single", 1, 2);
    db.flush("single");
    ASSERT_EQ(run_count(db, "history"), 3u);

    const std::uint64_t last = db.core().data_version();
    std::map<std::uint64_t, Rows> seen;
    for (std::uint64_t epoch = first; epoch <= last; ++epoch) seen[epoch] = db.rows("history", epoch);

    ::testing::internal::CaptureStderr();
    auto outcome = compact_all(db.database());
    const std::string report = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(*outcome, (DatabaseCompactionOutcome{1, 2}));
    EXPECT_EQ(report, "[compact] history: 3 -> 1 runs\n");
    EXPECT_EQ(run_count(db, "history"), 1u);
    for (std::uint64_t epoch = first; epoch <= last; ++epoch) {
        EXPECT_EQ(db.rows("history", epoch), seen[epoch]) << "epoch " << epoch;
    }

    // And after a crash, from the files alone.
    db.crash_and_reopen();
    for (std::uint64_t epoch = first; epoch <= last; ++epoch) {
        EXPECT_EQ(db.rows("history", epoch), seen[epoch]) << "epoch " << epoch;
    }
    EXPECT_EQ(db.rows("single"), maintenance_test::expected_rows(1, 2));
}

TEST(DatabaseCompactionTest, RefusedWithoutTheDdlPermissionBeforeAnyTableIsVisited) {
    database_test::CoreOptions options;
    options.catalog.require_auth = true;
    options.catalog.users = {database_test::user(1, "bob", {})};
    const Principal bob = build_principal(options.catalog.users[0], {});
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), bob);
    auto refused = compact_all(database);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::PermissionDenied);
    EXPECT_NE(refused.error().message().find("DDL"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace rerazuder::core
