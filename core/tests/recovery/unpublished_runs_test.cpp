#include "core/src/recovery/unpublished_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/crash_loop/crash_workload.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

using crash_loop::Checkpoint;
using crash_loop::Cells;
using crash_loop::RowCommit;
using open_test::ScratchRoot;

// A run file a checkpoint wrote before a crash kept it from the manifest is
// removed by the next open; the table's own runs, names that are not the
// engine's canonical run names, and the rows stay.
TEST(UnpublishedRuns, TheOpenRemovesRunFilesNoManifestNamesAndKeepsTheRest) {
    ScratchRoot root;
    auto database = root.create();
    ASSERT_TRUE(database.has_value()) << database.error().message();
    auto table_id = create_table(**database, "t", LiveTable{}, catalog_testing::catalog_table_schema(1));
    ASSERT_TRUE(table_id.has_value()) << table_id.error().message();
    crash_loop::Model model;
    model.state.tables["t"];
    for (const crash_loop::Step& step : std::vector<crash_loop::Step>{
             RowCommit{"t", false, {{1, Cells{1, 10}}, {2, Cells{2, 20}}}, {}}, Checkpoint{"t"},
             RowCommit{"t", false, {{3, Cells{3, 30}}}, {1}}}) {
        auto done = crash_loop::perform(*database, model, step);
        crash_loop::apply_step(model, step);
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    auto before = crash_loop::observe(**database);
    ASSERT_TRUE(before.has_value());
    open_test::close_or_fail(*database);

    const std::string runs = "tables/" + std::to_string(*table_id) + "/_runs/";
    ASSERT_TRUE(root.dir().has(runs + "r-1.sr"));
    const std::string run = root.dir().read(runs + "r-1.sr");
    root.dir().write(runs + "r-7.sr", run);
    root.dir().write(runs + "r-07.sr", run);

    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_FALSE(root.dir().has(runs + "r-7.sr"));
    EXPECT_TRUE(root.dir().has(runs + "r-1.sr"));
    EXPECT_TRUE(root.dir().has(runs + "r-07.sr")) << "only canonical run names are the engine's to remove";
    auto after = crash_loop::observe(**reopened);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, *before);
    open_test::close_or_fail(*reopened);
}

// A listing taken earlier (the mount's) is what the removal goes through:
// a file added since stays, and so does a listed file the table names by
// now; a listed canonical name the table does not name goes.
TEST(UnpublishedRuns, AnEarlierListingRemovesOnlyWhatItListedAndTheTableDoesNotName) {
    testing::TableFixture f;
    const std::string runs = table_directory_path(f.table) + "/_runs/";
    for (const char* name : {"r-4.sr", "r-5.sr", "r-6.sr", "r-7.sr"}) std::ofstream(runs + name) << "x";
    f.table.register_run(RunRef{6, 0, 1, 0}, 1, 0);
    f.table.retire_run(7, 1);
    const std::vector<std::string> listed{"r-4.sr", "r-6.sr", "r-7.sr"};

    EXPECT_EQ(remove_unpublished_run_files(f.table, &listed), 1u);
    EXPECT_FALSE(std::filesystem::exists(runs + "r-4.sr"));
    EXPECT_TRUE(std::filesystem::exists(runs + "r-5.sr")) << "added after the listing";
    EXPECT_TRUE(std::filesystem::exists(runs + "r-6.sr"));
    EXPECT_TRUE(std::filesystem::exists(runs + "r-7.sr"));

    // Without a listing the directory is listed now.
    EXPECT_EQ(remove_unpublished_run_files(f.table), 1u);
    EXPECT_FALSE(std::filesystem::exists(runs + "r-5.sr"));
}

}  // namespace
}  // namespace rerazuder::core
