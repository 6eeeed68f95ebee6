// Storage reclamation removes only what no reader can need: a pinned epoch
// keeps a dropped table's directory and the runs a compaction retired, an
// open cursor keeps the runs it holds, and staging and external-state
// entries go only when nothing owns them.

#include "core/src/maintenance/storage_reclamation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/database/table_compaction.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;

std::uint64_t reclaim(const MaintenanceDatabase& db) {
    auto outcome = reclaim_storage(db.database(), ReclamationRequest{});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    return outcome ? outcome->reclaimed : 0;
}

// Table "t" whose two runs were compacted into one: the old two are retired
// at the current epoch. Returns their file names.
std::vector<std::string> compacted_table(MaintenanceDatabase& db) {
    db.add_table("t");
    db.commit_rows("t", 1, 2);
    db.flush("t");
    db.commit_rows("t", 3, 4);
    db.flush("t");
    auto handle = table_handle(db.database(), "t");
    EXPECT_TRUE(handle.has_value());
    std::vector<std::string> names;
    for (const RunRef& ref : lock_table(*handle).table().files().run_refs) names.push_back(run_file_name(ref.run_id));
    auto compacted = compact_mounted_table(db.core(), *handle);
    EXPECT_TRUE(compacted.has_value() && compacted->runs_after == 1);
    return names;
}

TEST(StorageReclamationTest, APinnedEpochKeepsADroppedTablesDirectoryAndTheRetiredRuns) {
    MaintenanceDatabase db;
    const std::vector<std::string> retired = compacted_table(db);
    // The epoch of rows 1..2, before rows 3..4 and the compaction.
    const std::uint64_t pinned = db.core().data_version() - 1;
    const std::uint64_t table_id = db.core().catalog().snapshot().tables.front().table_id;
    db.add_entry(CatalogEntry{77, "gone", catalog_testing::catalog_table_schema(1),
                              DroppedTable{db.core().data_version()}, 1});
    db.root().dir().mkdirs("tables/77/_runs");
    const std::string runs = "tables/" + std::to_string(table_id) + "/_runs/";

    db.core().epoch_pins()->pin(pinned);
    EXPECT_EQ(reclaim(db), 0u);
    EXPECT_TRUE(db.root().dir().has("tables/77"));
    for (const std::string& name : retired) EXPECT_TRUE(db.root().dir().has(runs + name)) << name;
    EXPECT_EQ(db.rows("t", pinned), maintenance_test::expected_rows(1, 2));

    db.core().epoch_pins()->unpin(pinned);
    EXPECT_EQ(reclaim(db), 1u + retired.size());
    EXPECT_FALSE(db.root().dir().has("tables/77"));
    for (const std::string& name : retired) EXPECT_FALSE(db.root().dir().has(runs + name)) << name;
    EXPECT_EQ(db.rows("t"), maintenance_test::expected_rows(1, 4));
    EXPECT_EQ(reclaim(db), 0u);
}

TEST(StorageReclamationTest, ARetiredRunAnOpenCursorHoldsStaysUntilItIsReleased) {
    MaintenanceDatabase db;
    const std::vector<std::string> retired = compacted_table(db);
    const std::uint64_t table_id = db.core().catalog().snapshot().tables.front().table_id;
    auto handle = table_handle(db.database(), "t");
    ASSERT_TRUE(handle.has_value());
    const RunId held = lock_table(*handle).table().files().retired_runs.front().run_id;
    const std::vector<RunHold> holds{{table_id, held}};

    db.core().reader_run_holds()->hold(holds);
    EXPECT_EQ(reclaim(db), retired.size() - 1);
    const std::string runs = "tables/" + std::to_string(table_id) + "/_runs/";
    EXPECT_TRUE(db.root().dir().has(runs + run_file_name(held)));
    db.core().reader_run_holds()->release(holds);
    EXPECT_EQ(reclaim(db), 1u);
    EXPECT_FALSE(db.root().dir().has(runs + run_file_name(held)));
}

TEST(StorageReclamationTest, StagingAndExternalStateEntriesGoOnlyWhenNothingOwnsThem) {
    MaintenanceDatabase db;
    const std::uint64_t table_id = db.add_table("t");
    db.add_external_table("ext");
    const std::string txn = "tables/" + std::to_string(table_id) + "/_txn/";
    for (const char* name : {"17", "+18", "abc", "99999999999999999999"}) db.root().dir().mkdirs(txn + name);
    db.root().dir().mkdirs("_vtab/ext");
    db.root().dir().mkdirs("_vtab/old");
    db.root().dir().write("_vtab/stray", "x");

    {
        // Transactions 17 and 18 are writing staged runs.
        const RunWriters::Registration first = db.core().run_writers()->register_writer(17);
        const RunWriters::Registration second = db.core().run_writers()->register_writer(18);
        EXPECT_EQ(reclaim(db), 4u);
        EXPECT_EQ(db.root().dir().names(txn), (std::vector<std::string>{"+18", "17"}));
        EXPECT_EQ(db.root().dir().names("_vtab"), std::vector<std::string>{"ext"});
    }

    // Once the transactions stop staging, their directories go too.
    EXPECT_EQ(reclaim(db), 2u);
    EXPECT_TRUE(db.root().dir().names(txn).empty());
}

TEST(StorageReclamationTest, RefusedWhereNoChangeIsAdmitted) {
    MaintenanceDatabase db;
    db.core().poison()->poison_by_fsync();
    auto refused = reclaim_retired_storage(db.database());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "database poisoned by fsync error");
}

}  // namespace
}  // namespace rerazuder::core
