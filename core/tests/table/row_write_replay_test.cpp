/*
 * Feeds committed rows and deletions to replay_row_writes, and single row ids to
 * unmap_row_primary_key, then compares the key index, the memtable and the row-id and
 * auto-increment marks with what the order of epochs implies. Input rows carry their key in column
 * 1 and their value in column 2; the index is read back by encoded key and the memtable by row id.
 * A fresh TableFixture is built for each test, and for each case of the table-driven ones, so no
 * state passes between them. Its argument decides whether the table has a primary key.
 */
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/row_counts.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

// The commit time is the epoch times 100, so a row of epoch 5 carries {500, 0, 0} and a test can
// tell which time was stored with a version.
AppliedRow at(uint64_t epoch, uint64_t row_id, int64_t key, int64_t value) {
    Row row;
    row.row_id = RowId{row_id};
    row.committed_epoch = epoch;
    row.columns[1] = Value::int64(key);
    row.columns[2] = Value::int64(value);
    return AppliedRow{std::move(row), types::HlcTimestamp{epoch * 100, 0, 0}};
}

// The index is looked up by encoded bytes, so an integer key has to pass through value_key_bytes
// first.
KeyBytes key(int64_t k) { return value_key_bytes(Value::int64(k)); }

// Looks in the memtable alone and returns deletion markers too. An empty result means no version
// was written there; a deleted row comes back with row.deleted set, so callers check both.
std::optional<RowVersion> latest(const TableEngine& table, uint64_t row_id) {
    return be_tree_get(table.memory().memtable, row_id, kLatestStamp);
}

TEST(RowWriteReplayTest, OfTwoRowsOfOneEpochUnderOneKeyOnlyTheLaterIsKept) {
    TableFixture f(true);
    ASSERT_TRUE(replay_row_writes(f.table, {at(5, 1, 7, 10), at(5, 2, 7, 20)}, {}));
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(7)), 2u);
    // Row 1 lost key 7 inside its own epoch, so it leaves neither a version nor a deletion marker,
    // and the memtable ends with one version.
    EXPECT_FALSE(latest(f.table, 1));
    ASSERT_TRUE(latest(f.table, 2));
    EXPECT_EQ(value_of(latest(f.table, 2)->row), 20);
    EXPECT_EQ(latest(f.table, 2)->commit_ts, (types::HlcTimestamp{500, 0, 0}));
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 1u);
}

TEST(RowWriteReplayTest, AKeyRepeatedAfterOthersInOneEpochKeepsOnlyItsLastRow) {
    TableFixture f(true);
    // Keys 7, 9, 7, 8: not in rising order, so the epoch's rows are told
    // apart by key, not by their order.
    ASSERT_TRUE(replay_row_writes(f.table, {at(5, 1, 7, 10), at(5, 2, 9, 20), at(5, 3, 7, 30), at(5, 4, 8, 40)}, {}));
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(7)), 3u);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(9)), 2u);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(8)), 4u);
    EXPECT_FALSE(latest(f.table, 1));
    EXPECT_EQ(value_of(latest(f.table, 3)->row), 30);
    // Four rows went in and row 1 was dropped, which leaves rows 2, 3 and 4 without any marker.
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 3u);
}

TEST(RowWriteReplayTest, AKeysOlderOwnerIsDeletedAtTheNewRowsEpoch) {
    TableFixture f(true);
    // Rows of the later epoch come first in the input: epochs still apply in order.
    ASSERT_TRUE(replay_row_writes(f.table, {at(6, 2, 7, 20), at(5, 1, 7, 10)}, {}));
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(7)), 2u);
    auto old = latest(f.table, 1);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->row.deleted);
    // The marker bears the epoch of the row that took the key, 6, and not the old row's 5. With 5
    // it would hide row 1 from readers at epoch 5, where the key was still its own.
    EXPECT_EQ(old->row.committed_epoch, 6u);
    EXPECT_EQ(value_of(be_tree_get(f.table.mutable_memory(table_internal).memtable, 1, SnapshotStamp{{}, 5})->row), 10);
}

// Row 1 moves from key 7 to key 8 in the epoch that gives key 7 to row 2:
// the older owner's deletion marker comes before that epoch's rows, so row
// 1's new version, of the same epoch, is the one read. Rows of earlier
// epochs read back the same whichever way the replay laid them in memory.
TEST(RowWriteReplayTest, ARowWrittenInTheEpochThatDisplacesItKeepsItsNewVersion) {
    TableFixture f(true);
    ASSERT_TRUE(replay_row_writes(f.table, {at(5, 1, 7, 10), at(5, 3, 9, 30), at(6, 1, 8, 11), at(6, 2, 7, 20)}, {}));
    auto moved = latest(f.table, 1);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->row.deleted);
    EXPECT_EQ(value_of(moved->row), 11);
    EXPECT_EQ(value_of(be_tree_get(f.table.memory().memtable, 1, SnapshotStamp{{}, 5})->row), 10);
    EXPECT_EQ(value_of(latest(f.table, 3)->row), 30);
    EXPECT_EQ(f.table.keys().primary_key_index.lookup(key(7)), 2u);
    EXPECT_EQ(f.table.keys().primary_key_index.lookup(key(8)), 1u);
    // Four rows as given plus the deletion marker of row 1 at epoch 6: the marker and row 1's new
    // version share row id and epoch, yet both are stored.
    EXPECT_EQ(memtable_len(f.table.memory().memtable), 5u);
}

// Each epoch's keys rise; whether a later epoch's first key lies above
// every key mapped before decides nothing but where the owners are looked
// for: an owner of any earlier epoch is displaced either way.
TEST(RowWriteReplayTest, RisingEpochsDisplaceTheOwnersOfTheKeysTheyShare) {
    struct Case {
        const char* name;
        std::vector<AppliedRow> rows;
        // Rows that lose their key to a later epoch and must end as deletion markers.
        std::vector<uint64_t> displaced;
        std::vector<uint64_t> live;
    };
    // In the last case keys 4, 2, 3, 4 arrive in epochs 5 to 8. Key 3 lies above epoch 6's key 2
    // but below key 4, mapped at epoch 5, so comparing with the previous epoch alone would not do;
    // epoch 8 must still find row 1 as the owner of key 4. In the second case the first key equals
    // the highest one mapped, which already counts as shared.
    const std::vector<Case> cases{
        {"each epoch above the last", {at(5, 1, 1, 0), at(5, 2, 2, 0), at(6, 3, 3, 0), at(7, 4, 9, 0)}, {}, {1, 2, 3, 4}},
        {"a later epoch starts at the highest key", {at(5, 1, 1, 0), at(5, 2, 5, 0), at(6, 3, 5, 0), at(6, 4, 6, 0)},
         {2}, {1, 3, 4}},
        {"a later epoch starts below it", {at(5, 1, 1, 0), at(5, 2, 5, 0), at(6, 3, 0, 0), at(6, 4, 1, 0)}, {1},
         {2, 3, 4}},
        {"an epoch above again after one that was not",
         {at(5, 1, 4, 0), at(6, 2, 2, 0), at(7, 3, 3, 0), at(8, 4, 4, 0)}, {1}, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(true);
        ASSERT_TRUE(replay_row_writes(f.table, c.rows, {}));
        for (uint64_t row_id : c.displaced) {
            auto gone = latest(f.table, row_id);
            // A row displaced by a later epoch was written first, so a marker must be found;
            // finding nothing would mean it had been dropped as if displaced within its own epoch.
            ASSERT_TRUE(gone);
            EXPECT_TRUE(gone->row.deleted) << "row " << row_id;
        }
        for (uint64_t row_id : c.live) {
            auto kept = latest(f.table, row_id);
            ASSERT_TRUE(kept);
            EXPECT_FALSE(kept->row.deleted) << "row " << row_id;
        }
    }
}

// Batches as the log hands them over: an epoch's rows may come in several
// batches, each with its own commit time, and a batch of an earlier epoch
// may follow them.
TEST(RowWriteReplayTest, BatchesOfOneEpochAreOneEpochAndEachRowKeepsItsBatchsTime) {
    TableFixture f(true);
    // Only the row is taken from each AppliedRow: the commit time that at() derived is dropped and
    // the batch's own time stands for all its rows. The epoch given here must match the one in the
    // rows.
    const auto batch = [](uint64_t epoch, uint64_t time, std::vector<AppliedRow> rows) {
        ReplayedBatch out{{}, epoch, types::HlcTimestamp{time, 0, 0}};
        for (AppliedRow& applied : rows) out.rows.push_back(std::move(applied.row));
        return out;
    };
    std::vector<ReplayedBatch> batches;
    batches.push_back(batch(5, 501, {at(5, 2, 7, 20), at(5, 3, 8, 30)}));
    // An empty batch in the middle of an epoch must neither end the epoch nor disturb the rows
    // around it.
    batches.push_back(batch(5, 502, {}));
    batches.push_back(batch(5, 503, {at(5, 4, 7, 40), at(5, 5, 9, 50)}));
    // This batch comes last but has the lowest epoch. If it were applied in input order, row 1
    // would take key 8 from row 3.
    batches.push_back(batch(4, 401, {at(4, 1, 8, 10)}));
    auto replayed = replay_row_writes(f.table, std::move(batches), {});
    ASSERT_TRUE(replayed);
    PrimaryKeyIndex& index = f.table.mutable_keys(table_internal).primary_key_index;
    EXPECT_EQ(index.lookup(key(7)), 4u) << "the later batch of the epoch holds the key's last row";
    EXPECT_EQ(index.lookup(key(8)), 3u);
    EXPECT_EQ(index.lookup(key(9)), 5u);
    EXPECT_FALSE(latest(f.table, 2)) << "displaced within its epoch, never written";
    ASSERT_TRUE(latest(f.table, 1));
    EXPECT_TRUE(latest(f.table, 1)->row.deleted) << "epoch 4 applies first, then loses key 8 at epoch 5";
    EXPECT_EQ(latest(f.table, 1)->row.committed_epoch, 5u);
    EXPECT_EQ(latest(f.table, 3)->commit_ts, (types::HlcTimestamp{501, 0, 0}));
    EXPECT_EQ(latest(f.table, 4)->commit_ts, (types::HlcTimestamp{503, 0, 0}));
    EXPECT_EQ(latest(f.table, 5)->commit_ts, (types::HlcTimestamp{503, 0, 0}));
    // Of five rows, row 2 is never written and row 1 ends deleted, so rows 3, 4 and 5 are counted.
    EXPECT_EQ(*replayed, std::optional<uint64_t>(3));
    auto scanned = live_row_count(f.table);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, 3u);
}

TEST(RowWriteReplayTest, RaisesTheRowIdAndAutoIncrementMarks) {
    TableFixture f(true);
    f.table.mutable_identity(table_internal).schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    // The auto-increment state is derived from the schema, so the column's flag has to be set
    // before this call.
    f.table.mutable_keys(table_internal).auto_increment = auto_increment_for(f.table.schema());
    // Starting at 10 lets the replayed key -4 show that a value below the mark leaves it alone.
    f.table.mutable_keys(table_internal).auto_increment.next = 10;
    ASSERT_TRUE(replay_row_writes(f.table, {at(5, kMaxU64 - 2, -4, 1)}, {}));
    // The mark is one past the highest row id seen: kMaxU64 - 2 gives kMaxU64 - 1.
    EXPECT_EQ(f.table.mutable_memory(table_internal).next_row_id, kMaxU64 - 1);
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, 10) << "a smaller value never lowers it";
    ASSERT_TRUE(replay_row_writes(f.table, {at(6, 3, kMaxI64 - 1, 1)}, {}));
    // Key kMaxI64 - 1 moves the mark to kMaxI64, the last value the type can hold; a key of
    // kMaxI64 itself would have no successor.
    EXPECT_EQ(f.table.mutable_keys(table_internal).auto_increment.next, kMaxI64);
    // Row id 3 is far below the mark, which therefore stays where the first replay put it.
    EXPECT_EQ(f.table.mutable_memory(table_internal).next_row_id, kMaxU64 - 1);
}

TEST(RowWriteReplayTest, ExhaustedNamespacesRefuseTheReplayBeforeAnyRowIsApplied) {
    struct Case {
        uint64_t row_id;
        int64_t key;
        const char* message;
        uint64_t next_row_id;  // the marks of the rows before it, and its own row id's
    };
    // Row id kMaxU64 - 1 is already refused, while kMaxU64 - 2 is the highest one accepted. In the
    // third case row id 3 is valid and raises its mark to 4 before the key is refused; in the
    // first two the mark stays at 2, from row 1.
    for (const Case& c : {Case{kMaxU64 - 1, 1, "table is full: row-id namespace exhausted", 2},
                          Case{kMaxU64, 1, "table is full: row-id namespace exhausted", 2},
                          Case{3, kMaxI64, "table is full: AUTO_INCREMENT namespace exhausted", 4}}) {
        TableFixture f(true);
        f.table.mutable_identity(table_internal).schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
        f.table.mutable_keys(table_internal).auto_increment = auto_increment_for(f.table.schema());
        // The first row is valid on its own, so an empty memtable afterwards shows that the check
        // covers the whole input before anything is written.
        auto refused = replay_row_writes(f.table, {at(5, 1, 2, 10), at(5, c.row_id, c.key, 1)}, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Full);
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 0u);
        // The refusal keeps rows out but does not take back the marks already raised.
        EXPECT_EQ(f.table.mutable_memory(table_internal).next_row_id, c.next_row_id);
    }
}

TEST(RowWriteReplayTest, WithoutAPrimaryKeyRowsAreKeyedByTheirRowId) {
    TableFixture f(false);
    ASSERT_TRUE(replay_row_writes(f.table, {at(5, 0x0102, 7, 10), at(5, 0x0103, 7, 20)}, {}));
    // The row id as eight bytes, highest first: 0x0102 ends in 1, 2. In this form byte order
    // follows numeric order.
    const KeyBytes big_endian{0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(big_endian), 0x0102u);
    EXPECT_EQ(memtable_len(f.table.mutable_memory(table_internal).memtable), 2u) << "the same value is no key here";
}

TEST(RowWriteReplayTest, ADeletionUnmapsTheKeyOnlyWhileItNamesTheRow) {
    TableFixture f(true);
    // Key 8 passes from row 2 to row 3 at epoch 6, so the deletion of row 2 at epoch 7 must not
    // remove an entry that now names row 3. Key 7 still names row 1 and goes.
    ASSERT_TRUE(replay_row_writes(f.table, {at(5, 1, 7, 10), at(5, 2, 8, 20), at(6, 3, 8, 30)},
                                  std::vector<ReplayedDeletion>{{1, 7, std::nullopt}, {2, 7, std::nullopt}}));
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(7)), std::nullopt);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(8)), 3u) << "row 2 no longer owned key 8";
    EXPECT_TRUE(latest(f.table, 1)->row.deleted);
    EXPECT_EQ(latest(f.table, 1)->row.committed_epoch, 7u);
    // The marker stays in the memtable, yet the lookup by row id treats the row as absent.
    EXPECT_FALSE(locate_row_versions(f.table, 1, kLatestStamp));
    EXPECT_TRUE(locate_row_versions(f.table, 3, kLatestStamp));
}

// The count the replay reports from its writes, where it reports one, is
// the one a scan of the table finds afterwards.
TEST(RowWriteReplayTest, TheCountFromTheWritesIsTheScannedCount) {
    struct Case {
        const char* name;
        bool primary_key;
        bool earlier_run;  // a row in a run before the replay
        std::vector<AppliedRow> rows;
        std::vector<ReplayedDeletion> deletions;
        // No value means that the replay reports no count and leaves it to a scan.
        std::optional<uint64_t> counted;
    };
    const std::vector<Case> cases{
        {"rising keys", true, false, {at(5, 1, 1, 0), at(5, 2, 2, 0), at(6, 3, 3, 0)}, {}, 3},
        {"a key repeated in one epoch", true, false, {at(5, 1, 7, 0), at(5, 2, 9, 0), at(5, 3, 7, 0)}, {}, 2},
        {"a later epoch displaces an owner", true, false, {at(5, 1, 7, 0), at(6, 2, 7, 0), at(7, 3, 7, 0)}, {}, 1},
        {"no primary key", false, false, {at(5, 1, 7, 0), at(5, 2, 7, 0)}, {}, 2},
        {"a deletion is left to the scan", true, false, {at(5, 1, 7, 0), at(5, 2, 8, 0)},
         {{1, 6, std::nullopt}}, std::nullopt},
        {"rows in a run are left to the scan", true, true, {at(5, 1, 7, 0)}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(c.primary_key);
        if (c.earlier_run) {
            f.table.mutable_files(table_internal).next_run_id = 1;
            f.in_new_run({{40, 2, 40}}, 2);
        }
        auto replayed = replay_row_writes(f.table, c.rows, c.deletions);
        ASSERT_TRUE(replayed);
        EXPECT_EQ(*replayed, c.counted);
        // The outer result is known to hold; this tests the optional inside it, which is why the
        // comparison below dereferences twice.
        if (*replayed) {
            auto scanned = live_row_count(f.table);
            ASSERT_TRUE(scanned);
            EXPECT_EQ(**replayed, *scanned);
        }
    }
}

TEST(RowWriteReplayTest, UnmapFindsTheKeyOfARowInARun) {
    TableFixture f(true);
    f.table.mutable_files(table_internal).next_run_id = 1;
    f.in_new_run({{4, 2, 40}}, 2);
    // The entry is added by hand, so the test sets up both sides itself: the row in the run and
    // the mapping to be removed.
    f.table.mutable_keys(table_internal).primary_key_index.insert(key(4), 4);
    unmap_row_primary_key(f.table, 4, 3);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(4)), std::nullopt);
}

TEST(RowWriteReplayTest, UnmapWithoutAVisibleVersionFallsBackToTheCompleteKeyMap) {
    TableFixture f(true);
    // Neither row has a version anywhere, so the key of row 4 can only be found by searching the
    // index entries for its row id.
    f.table.mutable_keys(table_internal).primary_key_index.insert(key(4), 4);
    f.table.mutable_keys(table_internal).primary_key_index.insert(key(5), 5);
    unmap_row_primary_key(f.table, 4, 3);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(4)), std::nullopt);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(key(5)), 5u);
    // The fallback leaves the reverse map from row id to key filled in and tracked, with the
    // untouched row 5 in it.
    EXPECT_TRUE(f.table.mutable_keys(table_internal).keys_by_row.tracked());
    EXPECT_EQ(f.table.mutable_keys(table_internal).keys_by_row.keys().at(5), key(5));
}

}  // namespace
}  // namespace rerazuder::core::testing
