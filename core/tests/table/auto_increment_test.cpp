/*
 * Tests the AUTO_INCREMENT counter of a table through assign_auto_increment, which fills a row's
 * key cell, and reserve_auto_inc, which takes a number without a row. Both draw on one counter in
 * the table's key state, made up of a state (Absent, Unseeded or Seeded) and the next value to
 * hand out. The first use of an Unseeded counter looks through the stored data for the highest key
 * and starts one past it, so a test has to place its rows before its first assign or reserve.
 * Refusals are checked by reading the counter and the cells directly afterwards.
 */
#include "core/src/table/staged_row_values.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

// Can be stored by hand but is not handed out: next names the first value still free, and after
// giving out kMax it would have to be 2^63, which int64_t cannot hold.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Column 1 ("k") is the Int64 primary key with AUTO_INCREMENT; the fixture's
// versions hold their row id in it.
class AutoIncrementTest : public ::testing::Test {
protected:
    AutoIncrementTest() : f(true) {
        f.attach_private_log();
        f.table.mutable_identity(table_internal).schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
        // auto_increment_for derives the counter from the schema, so it has to run after the flag
        // is set; run earlier, it would not see column 1 as AUTO_INCREMENT.
        f.table.mutable_keys(table_internal).auto_increment = auto_increment_for(f.table.schema());
    }

    // A live row whose key cell holds `key`, in the memtable.
    void stored_key(uint64_t row_id, int64_t key) {
        RowVersion version;
        version.row.row_id = RowId{row_id};
        version.row.committed_epoch = 1;
        version.row.columns[1] = Value::int64(key);
        memtable_put(f.table.mutable_memory(table_internal).memtable, std::move(version));
        // memtable_put works below the table's own write path, so the live-row count is kept in
        // step by hand. The counter is not touched either, which lets tests plant keys it has not
        // seen.
        ++f.table.mutable_counters(table_internal).row_count;
    }

    // Gives the generated value, or nullopt when the row brought its own key. The cells are
    // changed in place.
    Result<std::optional<int64_t>> assign(RowCells& cells) { return assign_auto_increment(f.table, cells); }

    TableFixture f;
};

TEST(AutoIncrementAbsentTest, ATableWithoutTheColumnAssignsAndReservesNothing) {
    TableFixture f;
    f.attach_private_log();
    ASSERT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Absent);
    // Holds no cell for column 1, so an assignment made by mistake would show up as an extra cell
    // in the comparison below.
    RowCells cells{{2, Value::int64(4)}};
    auto assigned = assign_auto_increment(f.table, cells);
    ASSERT_TRUE(assigned);
    EXPECT_FALSE(assigned->has_value());
    EXPECT_EQ(cells, (RowCells{{2, Value::int64(4)}}));
    auto reserved = reserve_auto_inc(f.table);
    ASSERT_TRUE(reserved);
    EXPECT_FALSE(reserved->has_value());
}

TEST_F(AutoIncrementTest, AnEmptyTableStartsAtOneAndHandsOutInOrder) {
    RowCells first{{2, Value::int64(7)}};
    EXPECT_EQ(assign(first).value(), 1);
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Seeded);
    // A reserved number is used up even if no row takes it: the three calls give 1, 2 and 3.
    EXPECT_EQ(reserve_auto_inc(f.table).value(), 2);
    RowCells second;
    EXPECT_EQ(assign(second).value(), 3);
}

TEST_F(AutoIncrementTest, SeedingStartsPastTheHighestStoredValue) {
    stored_key(1, 5);
    stored_key(2, 9);
    EXPECT_EQ(reserve_auto_inc(f.table).value(), 10);
}

// The highest stored key is -4, and one past it would be -3; seeding has a floor of 0, so the
// first value is 1.
TEST_F(AutoIncrementTest, OnlyNegativeStoredValuesStillStartAtOne) {
    stored_key(1, -4);
    stored_key(2, -90);
    EXPECT_EQ(reserve_auto_inc(f.table).value(), 1);
}

// Each store counts: the memtable with its tombstones, the mutable run, and
// the runs through their page statistics, also for rows deleted since.
TEST_F(AutoIncrementTest, SeedingReadsEveryStore) {
    // Each triple is row id, epoch and the value of column 2, with nullopt for a tombstone. Since
    // column 1 repeats the row id, this run's highest key is 40.
    f.in_new_run({{5, 1, 0}, {40, 1, 0}});
    f.in_memtable({{40, 2, std::nullopt}});
    // Row 40 is deleted by the tombstone above and only row 5 is live, yet the run's statistics
    // still report 40, so a deleted row's number is not given out again.
    f.table.mutable_counters(table_internal).row_count = 1;
    EXPECT_EQ(max_auto_increment_value(f.table, 1).value(), 40);

    f.in_mutable_run({{45, 3, 0}});
    EXPECT_EQ(max_auto_increment_value(f.table, 1).value(), 45);

    stored_key(50, 50);
    memtable_put_tombstone(f.table.mutable_memory(table_internal).memtable, 50, 9);  // carries the deleted row's cells
    EXPECT_EQ(max_auto_increment_value(f.table, 1).value(), 50);
    EXPECT_EQ(reserve_auto_inc(f.table).value(), 51);
}

TEST_F(AutoIncrementTest, SeedingFromRunsUsesTheirStatisticsAlone) {
    f.in_new_run({{3, 1, 0}, {77, 1, 0}});
    f.table.mutable_counters(table_internal).row_count = 2;
    // A run without the column contributes nothing.
    EXPECT_EQ(max_auto_increment_value(f.table, 9).value(), 0);
    EXPECT_EQ(max_auto_increment_value(f.table, 1).value(), 77);
}

TEST_F(AutoIncrementTest, ARunThatCannotBeOpenedLeavesTheCounterUnseededForTheNextTry) {
    f.in_new_run({{8, 1, 0}});
    f.table.mutable_counters(table_internal).row_count = 1;
    const std::string path = run_file_at(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id);
    std::filesystem::rename(path, path + ".away");
    auto refused = reserve_auto_inc(f.table);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    // Had the state become Seeded here, the counter would have started without knowing of key 8
    // and could hand it out a second time. Left Unseeded, the next call looks through the stores
    // again and gets 8 + 1 = 9.
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);

    std::filesystem::rename(path + ".away", path);
    EXPECT_EQ(reserve_auto_inc(f.table).value(), 9);
}

TEST_F(AutoIncrementTest, ANullCellIsFilledInPlaceAndAMissingOneAppendedLast) {
    // A Null key counts as not supplied. It is overwritten where it stands, so the row keeps two
    // cells instead of gaining a second one for column 1.
    RowCells with_null{{1, Value::null()}, {2, Value::int64(3)}};
    EXPECT_EQ(assign(with_null).value(), 1);
    EXPECT_EQ(with_null, (RowCells{{1, Value::int64(1)}, {2, Value::int64(3)}}));

    RowCells without{{2, Value::int64(3)}};
    EXPECT_EQ(assign(without).value(), 2);
    EXPECT_EQ(without, (RowCells{{2, Value::int64(3)}, {1, Value::int64(2)}}));
}

TEST_F(AutoIncrementTest, ASuppliedValueOnlyEverRaisesTheCounter) {
    ASSERT_EQ(reserve_auto_inc(f.table).value(), 1);
    // Moved by hand so that values on both sides of the counter can be supplied: 100 lies above 7
    // and moves next to 101, while 3 lies below and is kept in the row without moving anything.
    f.table.mutable_keys(table_internal).auto_increment.next = 7;

    RowCells high{{1, Value::int64(100)}};
    auto kept = assign(high);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->has_value());
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, 101);

    RowCells low{{1, Value::int64(3)}};
    ASSERT_TRUE(assign(low));
    EXPECT_EQ(low, (RowCells{{1, Value::int64(3)}}));
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, 101);
}

// The stored 30 has to be read before the supplied 4 is weighed. Going by 4 alone, next would be 5
// and the counter would later reach 30, which is taken.
TEST_F(AutoIncrementTest, ASuppliedValueSeedsFirst) {
    stored_key(1, 30);
    RowCells supplied{{1, Value::int64(4)}};
    ASSERT_TRUE(assign(supplied));
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, 31);
}

TEST_F(AutoIncrementTest, ACellOfAnotherKindIsRefusedAndSeedsNothing) {
    const Value wrong[] = {Value::float64(1.5), Value::bytes({1, 2})};
    const char* expected[] = {"invalid argument: AUTO_INCREMENT column 1 must be Int64 or NULL, got Float64(1.5)",
                              "invalid argument: AUTO_INCREMENT column 1 must be Int64 or NULL, got Bytes([1, 2])"};
    // Both rounds use the same table, so the second one starts Unseeded only because the first
    // refusal left it that way.
    for (std::size_t i = 0; i < 2; ++i) {
        RowCells cells{{1, wrong[i]}};
        auto refused = assign(cells);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(refused.error().message(), expected[i]);
        EXPECT_EQ(cells, (RowCells{{1, wrong[i]}}));
        EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);
    }
}

TEST_F(AutoIncrementTest, TheLastValueHandedOutIsTwoToTheSixtyThreeMinusTwo) {
    // The state has to be Seeded before next is set by hand; otherwise the following assign would
    // seed from the empty table first.
    ASSERT_TRUE(ensure_auto_increment_seeded(f.table));
    f.table.mutable_keys(table_internal).auto_increment.next = kMax - 1;
    RowCells last;
    EXPECT_EQ(assign(last).value(), kMax - 1);

    RowCells refused_row{{2, Value::int64(1)}};
    auto refused = assign(refused_row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Full);
    EXPECT_EQ(refused.error().text(), "AUTO_INCREMENT namespace exhausted");
    // The refusal comes before the row or the counter is changed: no key cell is appended, and
    // next stays at kMax instead of overflowing.
    EXPECT_EQ(refused_row, (RowCells{{2, Value::int64(1)}}));
    EXPECT_EQ(reserve_auto_inc(f.table).error().text(), "AUTO_INCREMENT namespace exhausted");
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, kMax);
}

TEST_F(AutoIncrementTest, ASuppliedMaximumIsExhaustion) {
    // Accepting kMax would require next to become kMax + 1, which overflows, so the row is refused
    // and next is 1 as for an empty table.
    RowCells supplied{{1, Value::int64(kMax)}};
    auto refused = assign(supplied);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "table is full: AUTO_INCREMENT namespace exhausted");
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, 1);
}

TEST_F(AutoIncrementTest, AStoredMaximumIsExhaustionAndLeavesTheCounterUnseeded) {
    stored_key(1, kMax);
    EXPECT_EQ(reserve_auto_inc(f.table).error().kind(), ErrorKind::Full);
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);
}

TEST_F(AutoIncrementTest, AReservationIsFollowedByTheNextValue) {
    stored_key(1, 20);
    EXPECT_EQ(reserve_auto_inc(f.table).value(), 21);
    RowCells cells;
    EXPECT_EQ(assign(cells).value(), 22);
}

TEST_F(AutoIncrementTest, WritesTheTableRefusesChangeNothing) {
    struct Case {
        bool read_only;
        bool poisoned;
        ErrorKind kind;
    };
    // A read-only table refuses before the poisoning is looked at.
    for (const Case& c : {Case{true, false, ErrorKind::ReadOnlyReplica}, Case{true, true, ErrorKind::ReadOnlyReplica},
                          Case{false, true, ErrorKind::Other}}) {
        f.table.mutable_counters(table_internal).read_only = c.read_only;
        f.table.mutable_counters(table_internal).poisoned = c.poisoned;
        RowCells cells;
        auto assigned = assign(cells);
        ASSERT_FALSE(assigned);
        EXPECT_EQ(assigned.error().kind(), c.kind);
        EXPECT_TRUE(cells.empty());
        EXPECT_EQ(reserve_auto_inc(f.table).error().kind(), c.kind);
        EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);
    }
    // The last case left the table writable but poisoned, and that is the refusal whose text is
    // checked here.
    RowCells cells;
    EXPECT_EQ(assign(cells).error().message(), "table poisoned by post-commit failure; reopen required");
}

TEST_F(AutoIncrementTest, TheManifestRecordsTheCounterOnceSeeded) {
    ASSERT_TRUE(write_table_manifest(f.table, 1));
    // A seeded counter has next at 1 or more, so 0 in the manifest can stand for one that is not
    // seeded yet. After the reservation of 1 the manifest holds the next value, 2, not the last
    // one given.
    EXPECT_EQ(testing::load_manifest_at(table_directory_path(f.table), std::nullopt).value().next_auto_increment, 0u);
    ASSERT_EQ(reserve_auto_inc(f.table).value(), 1);
    ASSERT_TRUE(write_table_manifest(f.table, 2));
    EXPECT_EQ(testing::load_manifest_at(table_directory_path(f.table), std::nullopt).value().next_auto_increment, 2u);
}

}  // namespace
}  // namespace rerazuder::core::testing
