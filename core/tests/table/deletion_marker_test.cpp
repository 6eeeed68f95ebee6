// A deletion marker keeps the table's per-row state in step: the live-row
// count falls once per row that lived, the memtable is charged the marker's
// size, the row's key, the tombstone set and the aggregate cache follow, and
// a row id above 2^32 is kept whole all the way through a flush.

#include <memory>

#include <gtest/gtest.h>

#include "core/src/table/checkpoint.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// The low 32 bits are 5, so cutting this id short would make it name row 5, which one test below
// keeps alive next to it.
constexpr uint64_t kHighId = (uint64_t{1} << 32) + 5;

// The arguments of one put_tombstone call. With lookup_first set, the call checks whether the row
// was live and lowers the count if so; without it, the count is left to the caller.
struct Deletion {
    uint64_t row_id, epoch;
    bool lookup_first;
};

TEST(DeletionMarkerTest, LiveRowCountFallsOncePerRowThatLived) {
    struct Case {
        const char* name;
        std::vector<V> run, memtable;
        uint64_t row_count;
        std::vector<Deletion> deletions;
        uint64_t expected_count;
    };
    // Where a row is deleted twice the count starts at 2, one more than the rows present, so that
    // a second wrong decrement would show as 0 instead of being hidden by the floor at 0. The run
    // case needs a lookup that goes beyond memory.
    const Case cases[] = {
        {"memtable row", {}, {{1, 1, 10}}, 1, {{1, 2, true}}, 0},
        {"deleted twice", {}, {{1, 1, 10}}, 2, {{1, 2, true}, {1, 3, true}}, 1},
        {"live only in a run", {{1, 1, 10}}, {}, 1, {{1, 2, true}}, 0},
        {"count already 0", {}, {{1, 1, 10}}, 0, {{1, 2, true}}, 0},
        {"count kept by the caller", {}, {{1, 1, 10}}, 1, {{1, 2, false}}, 1},
        {"row id above 2^32", {}, {{kHighId, 1, 10}}, 2, {{kHighId, 2, true}, {kHighId, 3, true}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f;
        if (!c.run.empty()) f.in_new_run(c.run);
        f.in_memtable(c.memtable);
        // Set after the rows are in place and before the first deletion, so the starting count is
        // exactly what the case states.
        f.table.mutable_counters(table_internal).row_count = c.row_count;
        for (const Deletion& d : c.deletions) put_tombstone(f.table, d.row_id, d.epoch, std::nullopt, d.lookup_first);
        EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, c.expected_count);
    }
}

TEST(DeletionMarkerTest, EachMarkerChargesItsSizeToBothMemtableCounters) {
    TableFixture f;
    f.in_memtable({{1, 1, 10}});
    // Freezing restarts the first counter, so the row already stored does not count towards it.
    // The total is not restarted and is therefore compared with the value saved here.
    memtable_freeze(f.table.mutable_memory(table_internal).memtable);
    const uint64_t total = f.table.mutable_memory(table_internal).memtable.bytes_total;
    put_tombstone(f.table, 1, 2, std::nullopt, true);
    // No lookup is made for this marker and no such row exists, but it still takes up memory and
    // must be charged. The 64 bytes expected below cover both markers.
    put_tombstone(f.table, kHighId, 2, std::nullopt, false);
    EXPECT_EQ(f.table.mutable_memory(table_internal).memtable.bytes_since_freeze, 64u);
    EXPECT_EQ(f.table.mutable_memory(table_internal).memtable.bytes_total, total + 64);
}

TEST(DeletionMarkerTest, MarkerAboveTwoToThe32KeepsItsWholeRowId) {
    TableFixture f(true);
    const Row low = version_of({5, 1, 50}).row;
    Row high = version_of({kHighId, 1, 60}).row;
    high.columns[1] = Value::int64(6);
    // The map from row to key is set up before the writes, because the checks after the deletion
    // need it to hold row 5 and to have lost kHighId.
    f.table.mutable_keys(table_internal).keys_by_row.track(f.table.mutable_keys(table_internal).primary_key_index);
    apply_write_set(f.table, {AppliedRow{low, std::nullopt}, AppliedRow{high, std::nullopt}}, true);
    ASSERT_EQ(f.table.mutable_counters(table_internal).row_count, 2u);

    put_tombstone(f.table, kHighId, 2, types::HlcTimestamp{7, 0, 0}, true);

    EXPECT_TRUE(f.table.mutable_changes(table_internal).tombstones.contains(kHighId));
    // An id cut to 32 bits would have put 5 into the set. The cardinality check then shows that
    // nothing else was added.
    EXPECT_FALSE(f.table.mutable_changes(table_internal).tombstones.contains(5));
    EXPECT_EQ(f.table.mutable_changes(table_internal).tombstones.cardinality(), 1u);
    EXPECT_TRUE(f.table.mutable_changes(table_internal).has_deletes);
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
    EXPECT_FALSE(f.table.mutable_keys(table_internal).keys_by_row.contains(kHighId));
    EXPECT_TRUE(f.table.mutable_keys(table_internal).keys_by_row.contains(5));
    auto marker = be_tree_get(f.table.mutable_memory(table_internal).memtable, kHighId, SnapshotStamp{{}, 2});
    ASSERT_TRUE(marker);
    EXPECT_TRUE(marker->row.deleted);
    // A marker carries no column values, only the row id, its epoch, the deleted flag and the
    // commit timestamp it was given.
    EXPECT_TRUE(marker->row.columns.empty());
    EXPECT_EQ(marker->row_id(), kHighId);
    EXPECT_EQ(marker->commit_ts, (types::HlcTimestamp{7, 0, 0}));

    // The low 32 bits name another, live row: it must stay visible, before
    // and after the marker is flushed into a run.
    auto expect_only_high_deleted = [&] {
        EXPECT_FALSE(locate_row_versions(f.table, kHighId, SnapshotStamp{{}, 2}, 0));
        auto other = locate_row_versions(f.table, 5, SnapshotStamp{{}, 2}, 0);
        // A fatal assertion inside the lambda leaves only the lambda. It guards the dereference on
        // the next line.
        ASSERT_TRUE(other);
        EXPECT_EQ(value_of(other->row), 50);
    };
    expect_only_high_deleted();
    // The marker moves in two steps, from the memtable to the mutable run and from there to a run
    // on disk. Without the first step the flush would not find it.
    drain_memtable_to_mutable_run(f.table);
    ASSERT_TRUE(flush_mutable_run(f.table, 2));
    // Confirms that a run was really written, so the repeated check reads the marker from the run
    // and not from memory.
    ASSERT_EQ(f.table.mutable_files(table_internal).run_refs.size(), 1u);
    expect_only_high_deleted();
}

TEST(DeletionMarkerTest, EveryMarkerDropsTheAggregateCache) {
    for (bool lookup_first : {true, false}) {
        SCOPED_TRACE(lookup_first);
        TableFixture f;
        // A cache has to be present beforehand, or the null check at the end would pass without
        // showing anything.
        f.table.mutable_services(table_internal).incremental_aggregates = std::make_shared<const IncrementalAggregateCache>();
        // Row 3 was never written, so the cache must go even when the marker hides no live row,
        // and with either setting of lookup_first.
        put_tombstone(f.table, 3, 1, std::nullopt, lookup_first);
        EXPECT_EQ(f.table.mutable_services(table_internal).incremental_aggregates, nullptr);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
