// A table commit on the database's shared log never logs a row id the table
// already used: recovery would take the log for damaged and the database
// would not open again.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {
namespace {

// Stages rows straight into a table's staging area, commits them and checks which row ids the
// commit accepts. kv_row builds a row with its key in column 1 and its value in column 2, and
// rows_of reads the table back as id, key and value. One test runs a good commit, three refused
// ones and an update in a single database. It then closes and reopens that database, so the rows
// read before and after must match.
Row kv_row(uint64_t row_id, int64_t key, int64_t value) {
    Row row;
    row.row_id = RowId{row_id};
    row.columns[1] = Value::int64(key);
    row.columns[2] = Value::int64(value);
    return row;
}

// (row id, k, v) of every row the table shows now.
std::vector<std::vector<int64_t>> rows_of(const Database& database) {
    auto handle = table_handle(database, "t");
    EXPECT_TRUE(handle.has_value());
    if (!handle) return {};
    auto rows = collect_visible_rows_now(*lock_table(*handle).share(), kLatestStamp);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::vector<int64_t>> out;
    // A failed scan has already been recorded by the expectation above; falling back to an empty
    // list keeps the loop from reading a missing value.
    for (const Row& row : rows.value_or(std::vector<Row>{})) {
        out.push_back({static_cast<int64_t>(row.row_id.value), row.columns.at(1).as_int64(),
                       row.columns.at(2).as_int64()});
    }
    return out;
}

TEST(StagedRowIdsTest, ACommitReusingARowIdIsRefusedAndTheDatabaseReopens) {
    open_test::ScratchRoot root;
    auto created = root.create();
    ASSERT_TRUE(created.has_value()) << created.error().message();
    std::shared_ptr<Database> database = std::move(*created);
    ASSERT_TRUE(create_table(*database, "t", LiveTable{}, catalog_testing::catalog_table_schema(1)));
    {
        auto handle = table_handle(*database, "t");
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        // The guard is held until the enclosing block ends. rows_of takes the table's lock itself,
        // so it is called only after that block.
        TableLockGuard guard = lock_table(*handle);
        TableEngine& table = table_engine_make_mut(guard);
        // This commit uses ids 1 and 2, which makes 3 the next fresh id for the cases below.
        table.mutable_staging(table_internal).staged.stage_rows({kv_row(1, 1, 10), kv_row(2, 2, 20)});
        auto first = commit_staged_writes(table);
        ASSERT_TRUE(first.has_value()) << first.error().message();

        struct Case {
            const char* name;
            std::vector<Row> staged;
            std::string text;
        };
        const auto used = [&](uint64_t row_id) {
            return fmt::format("staged row id {} of table {} was already used", row_id, table.table_id());
        };
        // An id counts as used when it lies below the next one, even if no row ever carried it: 0
        // is refused after 1 and 2 were committed. One bad row refuses the whole commit, so the
        // fresh id 3 beside it is not used up and can be staged again after the loop.
        const std::vector<Case> cases = {
            {"a new version under a committed id", {kv_row(1, 1, 11)}, used(1)},
            {"an id below the next one after fresh rows", {kv_row(3, 3, 30), kv_row(0, 9, 90)}, used(0)},
            {"one fresh id staged twice",
             {kv_row(4, 4, 40), kv_row(4, 4, 41)},
             fmt::format("staged row id 4 of table {} is staged twice", table.table_id())},
        };
        for (const Case& c : cases) {
            // Read before the commit, to show that a refusal does not move the visible epoch.
            const uint64_t visible = table.mutable_staging(table_internal).epoch_state->visible_epoch();
            table.mutable_staging(table_internal).staged.stage_rows(c.staged);
            auto refused = commit_staged_writes(table);
            ASSERT_FALSE(refused.has_value()) << c.name;
            EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument) << c.name;
            EXPECT_EQ(refused.error().text(), c.text) << c.name;
            EXPECT_EQ(table.mutable_staging(table_internal).staged.rows().size(), c.staged.size()) << c.name << ": the staged writes are kept";
            EXPECT_EQ(table.mutable_staging(table_internal).epoch_state->visible_epoch(), visible) << c.name;
            EXPECT_FALSE(table.mutable_counters(table_internal).poisoned) << c.name;
            // A refused commit keeps its staged rows, so without this they would join the next
            // case's rows and upset its size check.
            table.mutable_staging(table_internal).staged.clear();
        }

        // A new version is the old id's deletion plus a fresh id.
        table.mutable_staging(table_internal).staged.stage_rows({kv_row(3, 1, 11)});
        // Row 1 goes and row 3 takes over key 1 with value 11 in the same commit, while row 2
        // stays as it was.
        table.mutable_staging(table_internal).staged.stage_deletions({1});
        auto updated = commit_staged_writes(table);
        ASSERT_TRUE(updated.has_value()) << updated.error().message();
    }
    const std::vector<std::vector<int64_t>> expected = {{2, 2, 20}, {3, 1, 11}};
    EXPECT_EQ(rows_of(*database), expected);

    open_test::close_or_fail(database);
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ(rows_of(**reopened), expected);
    open_test::close_or_fail(*reopened);
}

}  // namespace
}  // namespace rerazuder::core
