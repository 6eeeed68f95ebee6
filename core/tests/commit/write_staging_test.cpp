#include "core/src/commit/write_staging.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/src/commit/upserts.h"
#include "core/tests/commit/staging_fixture.h"

namespace rerazuder::core {
namespace {

using staging_test::cell;
using staging_test::item;
using staging_test::kBuild;
using staging_test::kItems;
using staging_test::StagingFixture;

using Step = std::function<Result<void>(CoreTransaction&)>;

template <class F>
Step step(F call) {
    return [call](CoreTransaction& txn) -> Result<void> {
        auto done = call(txn);
        if (!done) return fail(std::move(done.error()));
        return {};
    };
}

const Step insert_item = step([](CoreTransaction& t) { return stage_insert(t, "items", item(5, 50)); });
const Step truncate_items = step([](CoreTransaction& t) { return stage_truncate(t, "items"); });
const Step truncate_build = step([](CoreTransaction& t) { return stage_building_truncate(t, "build"); });
const Step build_row = step([](CoreTransaction& t) { return stage_building_table_rows(t, "build", item(5, 50)); });

// Every refusal of staging, with its kind and text; the refused call leaves
// the write set as the accepted calls before it left it.
TEST(WriteStagingTest, RefusalsCarryTheirTextAndAppendNothing) {
    const std::string combined(kTruncateCombinedText);
    const std::string building_first = "building-table truncate must be staged before replacement rows";
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step refused;
        ErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"truncate after insert", {insert_item}, truncate_items, ErrorKind::InvalidArgument, combined},
        {"delete after truncate", {truncate_items},
         step([](CoreTransaction& t) { return stage_delete_rows(t, "items", {1}); }), ErrorKind::InvalidArgument,
         combined},
        {"delete with images after truncate", {truncate_items},
         step([](CoreTransaction& t) { return stage_delete_rows_with_images(t, "items", {1}); }),
         ErrorKind::InvalidArgument, combined},
        {"empty update list after truncate", {truncate_items},
         step([](CoreTransaction& t) { return stage_row_updates(t, "items", {}); }), ErrorKind::InvalidArgument,
         combined},
        {"upsert after truncate", {truncate_items},
         step([](CoreTransaction& t) { return stage_upsert(t, "items", item(1, 11), std::nullopt); }),
         ErrorKind::InvalidArgument, combined},
        {"building truncate after a row", {build_row}, truncate_build, ErrorKind::InvalidArgument, building_first},
        {"second building truncate", {truncate_build}, truncate_build, ErrorKind::InvalidArgument, building_first},
        {"truncate of an unknown table", {}, step([](CoreTransaction& t) { return stage_truncate(t, "nowhere"); }),
         ErrorKind::NotFound, "table nowhere not found"},
        {"truncate of a building table by name", {},
         step([](CoreTransaction& t) { return stage_truncate(t, "build"); }), ErrorKind::NotFound,
         "table build not found"},
        {"building truncate of a live table", {},
         step([](CoreTransaction& t) { return stage_building_truncate(t, "items"); }), ErrorKind::NotFound,
         "building table items not found"},
        {"update of a row not visible", {insert_item},
         step([](CoreTransaction& t) { return stage_row_updates(t, "items", {{99, {cell(2, 1)}}}); }),
         ErrorKind::NotFound, "row 99 not found"},
        {"materialized view without its table", {},
         step([](CoreTransaction& t) { return stage_materialized_view_entry(t, MaterializedViewEntry{"v", "q"}); }),
         ErrorKind::NotFound, "materialized view table v not found"},
        {"building row without its key", {},
         step([](CoreTransaction& t) { return stage_building_table_rows(t, "build", {cell(2, 1)}); }),
         ErrorKind::InvalidArgument, "CTAS primary key is missing"},
        {"building row with a Null key", {},
         step([](CoreTransaction& t) {
             return stage_building_table_rows(t, "build", {Cell{1, Value::null()}, cell(2, 1)});
         }),
         ErrorKind::InvalidArgument, "CTAS primary key cannot be NULL"},
        {"building table without a primary key", {},
         step([](CoreTransaction& t) { return stage_building_table_rows(t, "build_nopk", item(1, 1)); }),
         ErrorKind::Schema, "CTAS build table has no primary key"},
        {"building row repeating a staged key", {build_row}, build_row, ErrorKind::InvalidArgument,
         "duplicate CTAS primary key"},
        {"building row repeating a committed key", {},
         step([](CoreTransaction& t) { return stage_building_table_rows(t, "build", item(1, 1)); }),
         ErrorKind::InvalidArgument, "duplicate CTAS primary key"},
    };
    for (const Case& c : cases) {
        StagingFixture f;
        (void)f.commit(kItems, {{1, 10}});
        (void)f.commit(kBuild, {{1, 10}});
        CoreTransaction txn = f.begin();
        for (const Step& before : c.before) ASSERT_TRUE(before(txn).has_value()) << c.name;
        const std::vector<StagedWrite> staged = txn.writes;
        auto refused = c.refused(txn);
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error().kind(), c.kind) << c.name;
        EXPECT_EQ(refused.error().text(), c.text) << c.name;
        EXPECT_EQ(txn.writes, staged) << c.name;
    }
}

TEST(WriteStagingTest, AcceptedTruncateCombinations) {
    StagingFixture f;
    (void)f.commit(kBuild, {{1, 10}});
    CoreTransaction txn = f.begin();
    // A truncate may repeat, and inserts of the transaction API may follow it.
    ASSERT_TRUE(truncate_items(txn));
    ASSERT_TRUE(truncate_items(txn));
    ASSERT_TRUE(insert_item(txn));
    // A building table truncated first takes rows, even one whose key the
    // committed table holds.
    ASSERT_TRUE(truncate_build(txn));
    ASSERT_TRUE(stage_building_table_rows(txn, "build", item(1, 11)));
    const std::vector<StagedWrite> expected = {
        {kItems, staged_op::Truncate{}},
        {kItems, staged_op::Truncate{}},
        {kItems, staged_op::Insert{item(5, 50)}},
        {kBuild, staged_op::Truncate{}},
        {kBuild, staged_op::Insert{item(1, 11)}},
    };
    EXPECT_EQ(txn.writes, expected);
}

// The second of three rows is not visible: nothing is staged, but the first
// row's read stays in the read set.
TEST(WriteStagingTest, AnUpdateBatchFailingHalfwayStagesNothingAndKeepsItsReads) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}, {3, 30}});
    CoreTransaction txn = f.begin();
    auto updated = stage_row_updates(txn, "items", {{1, {cell(2, 11)}}, {2, {cell(2, 21)}}, {3, {cell(2, 31)}}});
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().text(), "row 2 not found");
    EXPECT_TRUE(txn.writes.empty());
    EXPECT_EQ(txn.read_set, (std::set<std::pair<std::uint64_t, std::uint64_t>>{{kItems, 1}}));

    auto none = stage_row_updates(txn, "items", {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(txn.writes.empty());
    EXPECT_EQ(stage_row_updates(txn, "nowhere", {}).error().text(), "table nowhere not found");
}

// Updates start from the snapshot's version, even after a newer commit, and
// stage the complete row with the written columns.
TEST(WriteStagingTest, UpdatesOverlayTheSnapshotVersionAndStageTheWholeRow) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    CoreTransaction txn = f.begin();
    (void)f.commit_new_version(kItems, 1, 2, 99);
    auto updated = stage_row_updates(txn, "items", {{1, {cell(2, 12), cell(2, 11)}}, {1, {cell(2, 13)}}});
    ASSERT_TRUE(updated.has_value()) << updated.error().message();
    EXPECT_EQ(*updated, (std::vector<std::vector<Cell>>{item(1, 11), item(1, 13)}));
    const std::vector<StagedWrite> expected = {
        {kItems, staged_op::Update{item(1, 11), {2}, 1}},
        {kItems, staged_op::Update{item(1, 13), {2}, 1}},
    };
    EXPECT_EQ(txn.writes, expected);
}

TEST(WriteStagingTest, DeletesStageEveryRowIdAndImageOnlyTheVisibleOnes) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    CoreTransaction txn = f.begin();
    ASSERT_TRUE(stage_delete_rows(txn, "items", {7, 7}));
    auto images = stage_delete_rows_with_images(txn, "items", {4, 1});
    ASSERT_TRUE(images.has_value()) << images.error().message();
    EXPECT_EQ(*images, std::vector<std::vector<Cell>>{item(1, 10)});
    EXPECT_EQ(txn.read_set, (std::set<std::pair<std::uint64_t, std::uint64_t>>{{kItems, 1}}));
    const std::vector<StagedWrite> expected = {
        {kItems, staged_op::Delete{7}},
        {kItems, staged_op::Delete{7}},
        {kItems, staged_op::Delete{4}},
        {kItems, staged_op::Delete{1}},
    };
    EXPECT_EQ(txn.writes, expected);
}

// Each operation asks for its own permission: delete, insert, update (not
// for an empty update list, nor for an upsert that finds its row and has no
// update), admin for a truncate, ddl for a building table.
TEST(WriteStagingTest, TheTransactionsPrincipalIsJudgedForEachOperation) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    CoreTransaction txn = f.begin();
    txn.principal = Principal{0, 0, "bob", false, {}, {Permission::delete_rows("items"), Permission::insert("items")}};
    EXPECT_TRUE(stage_delete_rows(txn, "items", {1}));
    EXPECT_TRUE(stage_row_updates(txn, "items", {}));
    EXPECT_TRUE(stage_upsert(txn, "items", item(1, 11), std::nullopt));
    const std::vector<Step> refused = {
        truncate_items,
        truncate_build,
        build_row,
        step([](CoreTransaction& t) { return stage_row_updates(t, "items", {{1, {cell(2, 11)}}}); }),
        step([](CoreTransaction& t) { return stage_upsert(t, "items", item(1, 11), std::vector<Cell>{cell(2, 11)}); }),
        step([](CoreTransaction& t) { return stage_insert(t, "plain", item(1, 1)); }),
    };
    for (const Step& call : refused) {
        auto outcome = call(txn);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), ErrorKind::PermissionDenied);
    }
    EXPECT_EQ(txn.writes.size(), 1u);
}

// Writes are judged by the columns they write: a principal granted only
// some columns may write those and is refused the others.
TEST(WriteStagingTest, ColumnGrantsDecideWhichColumnsAWriteMayCarry) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    CoreTransaction txn = f.begin();
    txn.principal = Principal{0, 0, "carol", false, {},
                              {Permission::insert_columns("items", {"k"}), Permission::update_columns("items", {"v"})}};
    EXPECT_TRUE(stage_insert(txn, "items", {cell(1, 5)}));
    EXPECT_TRUE(stage_row_updates(txn, "items", {{1, {cell(2, 11)}}}));
    const std::vector<Step> refused = {
        step([](CoreTransaction& t) { return stage_insert(t, "items", item(6, 60)); }),
        step([](CoreTransaction& t) { return stage_row_updates(t, "items", {{1, {cell(1, 2)}}}); }),
        // A batch is judged for every set of columns its rows write, not
        // only the first row's.
        step([](CoreTransaction& t) { return stage_inserts(t, "items", {{cell(1, 7)}, {cell(1, 8)}, item(9, 90)}); }),
    };
    for (const Step& call : refused) {
        auto outcome = call(txn);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), ErrorKind::PermissionDenied);
    }
    EXPECT_EQ(txn.writes.size(), 2u);
}

// Without an explicit principal the database's own setting decides, read at
// each call: a per-row insert or upsert passes unjudged while authentication
// is not required and judges the session's principal once it is, the row
// before notwithstanding.
TEST(WriteStagingTest, WithoutAPrincipalEachWriteSeesWhetherTheDatabaseRequiresAuthentication) {
    StagingFixture f;
    CoreTransaction txn = f.begin();
    ASSERT_FALSE(txn.principal);
    ASSERT_TRUE(f.database()->session_principal().store(Principal{0, 0, "bob", false, {}, {}}, 1));
    const std::vector<Step> writes = {
        step([](CoreTransaction& t) { return stage_insert(t, "items", item(6, 60)); }),
        step([](CoreTransaction& t) { return stage_upsert(t, "items", item(7, 70), std::nullopt); }),
    };
    for (const Step& call : writes) EXPECT_TRUE(call(txn));
    f.database()->auth_state()->set_require_auth(true);
    for (const Step& call : writes) {
        auto outcome = call(txn);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), ErrorKind::PermissionDenied) << outcome.error().message();
    }
    f.database()->auth_state()->set_require_auth(false);
    for (const Step& call : writes) EXPECT_TRUE(call(txn));
    EXPECT_EQ(txn.writes.size(), 4u);
}

TEST(WriteStagingTest, AMaterializedViewEntryReplacesTheEarlierOneOfItsView) {
    StagingFixture f;
    CoreTransaction txn = f.begin();
    ASSERT_TRUE(stage_materialized_view_entry(txn, MaterializedViewEntry{"items", "first"}));
    ASSERT_TRUE(stage_materialized_view_entry(txn, MaterializedViewEntry{"plain", "other"}));
    ASSERT_TRUE(stage_materialized_view_entry(txn, MaterializedViewEntry{"items", "second"}));
    ASSERT_EQ(txn.materialized_views.size(), 2u);
    EXPECT_EQ(txn.materialized_views[0].name, "plain");
    EXPECT_EQ(txn.materialized_views[1].query, "second");
}

TEST(WriteStagingTest, OverlayLetsTheLastPatchCellOfAColumnWin) {
    const std::vector<Cell> base = {cell(3, 3), cell(1, 1), cell(2, 2)};
    EXPECT_EQ(overlay_cells(base, {cell(2, 20), cell(4, 4), cell(2, 21)}),
              (std::vector<Cell>{cell(1, 1), cell(2, 21), cell(3, 3), cell(4, 4)}));
    EXPECT_EQ(overlay_cells(base, {}), (std::vector<Cell>{cell(1, 1), cell(2, 2), cell(3, 3)}));
    EXPECT_EQ(column_ids_of({cell(4, 0), cell(2, 0), cell(4, 1)}), (std::vector<std::uint16_t>{2, 4}));
}

}  // namespace
}  // namespace rerazuder::core
