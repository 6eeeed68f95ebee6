/*
 * Checks the learned range indexes that build_run_range_indexes makes for a table with a single
 * run, the loading done by ensure_indexes_loaded, and the keys that put values in order. A test
 * declares the index in the schema first, places rows in a run and then builds; the result is a
 * map from column id to index, held through a pointer among the table's files.
 * RecordingMaintenance takes the place of the table-wide rebuild and counts the calls, so the
 * order of rebuild and publication can be checked, including after a failure.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_internals.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/unavailable_index_maintenance.h"

namespace rerazuder::core::testing {
namespace {

class RecordingMaintenance final : public TableIndexMaintenance {
public:
    explicit RecordingMaintenance(bool rebuild_fails = false) : rebuild_fails_(rebuild_fails) {}
    Result<void> rebuild_table_indexes(TableEngine&) const override {
        // Counted before the failure is returned, so a failed attempt shows up as well.
        ++rebuilds;
        if (rebuild_fails_) return fail(Error::other("rebuild failed"));
        return {};
    }
    void publish_global_index(TableEngine&) const override { ++publications; }
    // Mutable because the interface's methods are const and still have to count.
    mutable int rebuilds = 0;
    mutable int publications = 0;

private:
    bool rebuild_fails_;
};

// The schema entry alone builds nothing; it has to be there before a build. The epsilon given here
// ends up in the built model.
void add_learned_range(TableFixture& f, uint16_t column_id, uint64_t epsilon = 4) {
    IndexDef index;
    index.name = "r";
    index.column_id = column_id;
    index.kind = IndexKind::LearnedRange;
    index.options.learned_range = LearnedRangeOptions{epsilon};
    f.table.mutable_identity(table_internal).schema.indexes.push_back(index);
}

// Starts from a version with value 0 and replaces column 2, which allows a Null cell there.
RowVersion with_value(uint64_t row_id, uint64_t epoch, Value value) {
    RowVersion v = version_of({row_id, epoch, 0});
    v.row.columns[2] = std::move(value);
    return v;
}

TEST(RunRangeIndexesTest, NullCellsAreNotIndexedAsZero) {
    TableFixture f;
    add_learned_range(f, 2);
    // The versions are listed by row id and then by epoch, the sorted order this insert relies on.
    mutable_run_insert_sorted(f.table.mutable_memory(table_internal).mutable_run,
                              {with_value(1, 1, Value::int64(5)), with_value(2, 1, Value::null()),
                               with_value(3, 1, Value::int64(0)), with_value(4, 1, Value::int64(-7)),
                               with_value(4, 2, Value::null()), with_value(5, 1, Value::null())});
    ASSERT_TRUE(flush_mutable_run(f.table, 2));
    ASSERT_TRUE(build_run_range_indexes(f.table));
    ASSERT_EQ(f.table.mutable_files(table_internal).run_range_indexes->size(), 1u);
    const ColumnLearnedRangeSnapshot& index = f.table.mutable_files(table_internal).run_range_indexes->at(2);
    // Row 4's newest version is null: it is not indexed under its old -7.
    EXPECT_EQ(index.row_ids, (std::vector<uint64_t>{3, 1}));
    // Keys and row ids run in parallel, ordered by value and not by row id: 0 belongs to row 3 and
    // 5 to row 1.
    EXPECT_EQ(index.keys, (std::vector<uint64_t>{order_key_i64(0), order_key_i64(5)}));
    EXPECT_EQ(index.model.epsilon, 4u);
}

TEST(RunRangeIndexesTest, OnlyASingleRunGetsIndexesAndReadersKeepTheirMap) {
    TableFixture f;
    add_learned_range(f, 2);
    f.in_new_run({{1, 1, 10}, {2, 1, 20}});
    ASSERT_TRUE(build_run_range_indexes(f.table));
    // Holds the map as a reader would. The second build has to put a new map in its place, since
    // emptying this one would pull the index from under the reader.
    const auto reader = f.table.mutable_files(table_internal).run_range_indexes;
    ASSERT_EQ(reader->size(), 1u);
    f.in_new_run({{3, 2, 30}});
    ASSERT_TRUE(build_run_range_indexes(f.table));
    EXPECT_TRUE(f.table.mutable_files(table_internal).run_range_indexes->empty());
    EXPECT_EQ(reader->at(2).row_ids, (std::vector<uint64_t>{1, 2}));
}

TEST(RunRangeIndexesTest, EnsureIndexesLoadedRebuildsOnlyWhenNotReady) {
    TableFixture f;
    add_learned_range(f, 2);
    f.in_new_run({{1, 1, 10}});
    RecordingMaintenance maintenance;
    ASSERT_TRUE(ensure_indexes_loaded(f.table, maintenance));
    // The flag was already set, so the rebuild is skipped.
    EXPECT_EQ(maintenance.rebuilds, 0);
    f.table.mutable_changes(table_internal).indexes_ready = false;
    ASSERT_TRUE(ensure_indexes_loaded(f.table, maintenance));
    EXPECT_EQ(maintenance.rebuilds, 1);
    EXPECT_EQ(maintenance.publications, 1);
    EXPECT_TRUE(f.table.mutable_changes(table_internal).indexes_ready);
    // No build was called here: loading the indexes also makes the range indexes.
    EXPECT_EQ(f.table.mutable_files(table_internal).run_range_indexes->size(), 1u);

    f.table.mutable_changes(table_internal).indexes_ready = false;
    RecordingMaintenance failing(true);
    EXPECT_FALSE(ensure_indexes_loaded(f.table, failing));
    // After a failure the flag stays false, so a later call tries again, and nothing is published.
    EXPECT_FALSE(f.table.mutable_changes(table_internal).indexes_ready);
    EXPECT_EQ(failing.publications, 0);
    auto unavailable = ensure_indexes_loaded(f.table, *unavailable_index_maintenance());
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().message(), "table index rebuild is not available");
}

// Keys are compared as unsigned numbers. A plain cast would put -1 above 1, and the raw bits of
// negative floats would sort in reverse, so both encodings must correct for the sign.
TEST(RunRangeIndexesTest, OrderKeysFollowValueOrder) {
    const std::vector<int64_t> ints = {std::numeric_limits<int64_t>::min(), -1, 0, 1, std::numeric_limits<int64_t>::max()};
    for (std::size_t i = 1; i < ints.size(); ++i) EXPECT_LT(order_key_i64(ints[i - 1]), order_key_i64(ints[i]));
    const std::vector<double> floats = {-INFINITY, -1.5, -0.0, 0.5, 2.0, INFINITY};
    for (std::size_t i = 1; i < floats.size(); ++i) EXPECT_LT(order_key_f64(floats[i - 1]), order_key_f64(floats[i]));
}

}  // namespace
}  // namespace rerazuder::core::testing
