#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "core/src/commit/conflict_keys.h"
#include "core/src/commit/conflict_validation.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_writes.h"
#include "core/tests/support/column_fixture.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kOrders = 4;
constexpr std::uint64_t kItems = 5;

using Keys = std::vector<ConflictKey>;

ColumnDef column(std::uint16_t id, std::string name, std::uint32_t flags = 0) {
    return testing::test_column(id, std::move(name), TypeId(TypeKind::Int64), flags);
}

// orders: id (primary key), email and region unique together (constraint 7).
// items: no key at all.
Catalog shop_catalog() {
    CatalogEntry orders;
    orders.table_id = kOrders;
    orders.name = "orders";
    orders.schema.columns = {column(1, "id", ColumnFlags::kPrimaryKey), column(2, "email"), column(3, "region")};
    orders.schema.constraints.uniques = {UniqueConstraint{7, "email_region", {2, 3}}};
    CatalogEntry items;
    items.table_id = kItems;
    items.name = "items";
    items.schema.columns = {column(1, "sku")};
    Catalog catalog;
    catalog.tables = {orders, items};
    return catalog;
}

StagedWrite insert(std::uint64_t table, std::vector<Cell> cells) { return {table, staged_op::Insert{std::move(cells)}}; }
StagedWrite order(std::int64_t id, std::int64_t email, Value region = Value::int64(1)) {
    return insert(kOrders, {{1, Value::int64(id)}, {2, Value::int64(email)}, {3, std::move(region)}});
}
StagedWrite remove(std::uint64_t table, std::uint64_t row) { return {table, staged_op::Delete{row}}; }
StagedWrite truncate(std::uint64_t table) { return {table, staged_op::Truncate{}}; }

std::vector<ConflictKey> keys_of(const std::vector<StagedWrite>& writes,
                                 const std::vector<ExternalStateWrite>& states = {}) {
    auto keys = write_conflict_keys(shop_catalog(), writes, states, nullptr);
    EXPECT_TRUE(keys.has_value()) << keys.error().message();
    return keys ? keys->unpacked() : std::vector<ConflictKey>{};
}

TEST(ConflictKeysTest, EachNormalizedWriteYieldsItsKeysInWriteOrderWithExternalStatesLast) {
    const std::vector<StagedWrite> writes = {order(10, 20), remove(kOrders, 3), truncate(kItems),
                                             insert(kItems, {{1, Value::int64(1)}}), insert(99, {{1, Value::int64(1)}})};
    const auto keys = keys_of(writes, {{"feed", "{}"}});

    const std::vector<std::uint8_t> pair = *encode_column_key(std::vector<std::uint16_t>{2, 3},
                                                              ColumnMap{{2, Value::int64(20)}, {3, Value::int64(1)}});
    const std::vector<std::uint8_t> external = {'f', 'e', 'e', 'd', 0xFF};
    const std::vector<ConflictKey> expected = {
        ConflictKey::key(kOrders, kPrimaryKeyConflictId, primary_key_conflict_hash(value_key_bytes(Value::int64(10)))),
        ConflictKey::key(kOrders, 0x8007, conflict_key_hash(pair)),
        ConflictKey::row(kOrders, 3),
        ConflictKey::table(kItems),
        ConflictKey::key(kExternalStateConflictTable, 0, platform::siphash13(external)),
    };
    EXPECT_EQ(keys, expected);
}

// A long list is derived in pieces side by side: its keys are each write's
// own keys, in write order, whatever a write gives (no key column, a unique
// key with a null, a table not in the catalog).
TEST(ConflictKeysTest, ALongWriteListGivesEachWritesKeysInOrder) {
    std::vector<StagedWrite> writes;
    for (std::int64_t i = 0; i < 30'000; ++i) {
        switch (i % 7) {
            case 0: writes.push_back(insert(kOrders, {{2, Value::int64(i)}})); break;
            case 1: writes.push_back(order(i, i, Value::null())); break;
            case 2: writes.push_back(remove(kOrders, static_cast<std::uint64_t>(i))); break;
            case 3: writes.push_back(insert(99, {{1, Value::int64(i)}})); break;
            case 4: writes.push_back(insert(kItems, {{1, Value::int64(i)}})); break;
            default: writes.push_back(order(i, i * 3)); break;
        }
    }
    std::vector<ConflictKey> expected;
    for (const StagedWrite& write : writes) {
        const std::vector<ConflictKey> own = keys_of({write});
        expected.insert(expected.end(), own.begin(), own.end());
    }
    EXPECT_EQ(keys_of(writes), expected);
}

// Each table's schema sizes the room for a write's keys: a table giving
// none or one key written before one giving two, and again after it.
TEST(ConflictKeysTest, AWiderTableAfterNarrowerOnesGivesAllItsKeys) {
    const std::vector<StagedWrite> writes = {insert(kItems, {{1, Value::int64(1)}}), remove(kItems, 4),
                                             order(10, 20), insert(kItems, {{1, Value::int64(2)}}), order(11, 21)};
    std::vector<ConflictKey> expected;
    for (const StagedWrite& write : writes) {
        const std::vector<ConflictKey> own = keys_of({write});
        expected.insert(expected.end(), own.begin(), own.end());
    }
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(keys_of(writes), expected);
}

// A large insert's keys made from its run's key bytes are the keys its
// inserts give from their cells, in row order, across several blocks, for
// integer and text keys and rows that carry no key.
TEST(ConflictKeysTest, ARunsKeysAreTheKeysOfTheInsertsItHolds) {
    constexpr std::uint64_t kEvents = 6;
    constexpr std::uint64_t kNames = 7;
    CatalogEntry events;
    events.table_id = kEvents;
    events.schema.columns = {column(1, "id", ColumnFlags::kPrimaryKey), column(2, "v")};
    CatalogEntry names = events;
    names.table_id = kNames;
    names.schema.columns[0].ty = TypeId(TypeKind::Bytes);
    Catalog catalog;
    catalog.tables = {events, names};
    struct Case {
        const char* name;
        std::uint64_t table;
        std::function<Value(std::int64_t)> key;
    };
    const Case cases[] = {
        {"integer keys, negative ones too", kEvents, [](std::int64_t i) { return Value::int64(i * 7 - 20'000); }},
        {"byte-string keys", kNames,
         [](std::int64_t i) {
             const std::string text = "k" + std::to_string(i % 5'000) + "x";
             return Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StagedWrite> writes;
        RunRowKeys rows;
        for (std::int64_t i = 0; i < 40'000; ++i) {
            const auto row_id = static_cast<std::uint64_t>(100 + i);
            if (i % 1'000 == 999) {
                // No key cell: no key.
                writes.push_back(insert(c.table, {{2, Value::int64(i)}}));
                rows.add(row_id, std::nullopt);
                continue;
            }
            const Value key = c.key(i);
            writes.push_back(insert(c.table, {{1, key}, {2, Value::int64(i)}}));
            rows.add(row_id, std::span<const std::uint8_t>(value_key_bytes(key)));
        }
        EXPECT_TRUE(write_keys_from_runs(catalog, writes));
        auto expected = write_conflict_keys(catalog, writes, {}, nullptr);
        ASSERT_TRUE(expected.has_value());
        auto keys = run_conflict_keys(c.table, rows, nullptr);
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(keys->size(), 39'960u);
        EXPECT_EQ(keys->unpacked(), expected->unpacked());
    }
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();
    RunRowKeys one;
    one.add(1, std::span<const std::uint8_t>(value_key_bytes(Value::int64(1))));
    auto cancelled = run_conflict_keys(kEvents, one, &scope);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

// Keys are left to the runs only when every inserted table's keys are its
// one primary-key column's: a unique constraint or a second key column
// needs the cells a run no longer keeps.
TEST(ConflictKeysTest, KeysAreLeftToTheRunsOnlyForTablesKeyedByOneColumn) {
    Catalog catalog = shop_catalog();
    CatalogEntry pairs;
    pairs.table_id = 8;
    pairs.schema.columns = {column(1, "a", ColumnFlags::kPrimaryKey), column(2, "b", ColumnFlags::kPrimaryKey)};
    catalog.tables.push_back(pairs);
    struct Case {
        const char* name;
        std::vector<StagedWrite> writes;
        bool from_runs;
    };
    const std::vector<Case> cases = {
        {"no writes", {}, true},
        {"inserts into a table without a key", {insert(kItems, {{1, Value::int64(1)}})}, true},
        {"inserts into a table the catalog lacks", {insert(99, {{1, Value::int64(1)}})}, true},
        {"only deletions and truncates of a uniquely keyed table", {remove(kOrders, 1), truncate(kOrders)}, true},
        {"an insert into a uniquely keyed table after others",
         {insert(kItems, {{1, Value::int64(1)}}), order(1, 2)},
         false},
        {"an insert into a table of two key columns", {insert(8, {{1, Value::int64(1)}, {2, Value::int64(2)}})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_keys_from_runs(catalog, c.writes), c.from_runs);
    }
}

// Packed keys read back exactly as given, in order, across groups and
// chunks, whatever fields a key sets.
TEST(ConflictKeysTest, PackedKeysReadBackExactlyInOrder) {
    std::mt19937_64 random(38);
    std::vector<ConflictKey> keys;
    for (int i = 0; i < 20'000; ++i) {
        const std::uint64_t table = random() % 3;
        // Long stretches of one kind, as loads give, broken now and then.
        switch (i / 700 % 4 == 3 ? random() % 4 : i / 700 % 3) {
            case 0: keys.push_back(ConflictKey::key(table, static_cast<std::uint16_t>(random() % 2), random())); break;
            case 1: keys.push_back(ConflictKey::row(table, random() % 50)); break;
            case 2: keys.push_back(ConflictKey::table(table)); break;
            default: {
                ConflictKey odd = ConflictKey::row(table, random());
                odd.key_hash = random() % 2;
                odd.key_id = 9;
                keys.push_back(odd);
            }
        }
    }
    const PackedConflictKeys packed(keys);
    EXPECT_EQ(packed.size(), keys.size());
    EXPECT_EQ(packed.unpacked(), keys);
    // Joined from pieces cut inside a stretch and at its edge, the same keys.
    for (const std::size_t cut : {std::size_t{350}, std::size_t{700}}) {
        PackedConflictKeys joined(std::vector<ConflictKey>(keys.begin(), keys.begin() + cut));
        joined.append(PackedConflictKeys(std::vector<ConflictKey>(keys.begin() + cut, keys.end())));
        EXPECT_EQ(joined.size(), keys.size());
        EXPECT_EQ(joined.unpacked(), keys) << cut;
    }
    std::size_t seen = 0;
    const bool stopped = packed.any_chunk([&](std::span<const ConflictKey> chunk) {
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), keys.begin() + static_cast<std::ptrdiff_t>(seen)));
        seen += chunk.size();
        return seen > 10'000;
    });
    EXPECT_TRUE(stopped);
    EXPECT_GT(seen, 10'000u);
    EXPECT_LT(seen, keys.size());
    // Never stopped, the chunks give every key, the last partial one too.
    std::vector<ConflictKey> visited;
    EXPECT_FALSE(packed.any_chunk([&](std::span<const ConflictKey> chunk) {
        visited.insert(visited.end(), chunk.begin(), chunk.end());
        return false;
    }));
    EXPECT_EQ(visited, keys);
    EXPECT_TRUE(PackedConflictKeys{}.unpacked().empty());
    EXPECT_FALSE(PackedConflictKeys{}.any_chunk([](std::span<const ConflictKey>) { return true; }));
}

TEST(ConflictKeysTest, AnUnnormalizedUpdateIsRefused) {
    const std::vector<StagedWrite> writes = {{kOrders, staged_op::Update{{{1, Value::int64(1)}}, {1}, 4}}};
    auto keys = write_conflict_keys(shop_catalog(), writes, {}, nullptr);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error().kind(), ErrorKind::Other);
    EXPECT_EQ(keys.error().text(), "transaction contains an unnormalized update during preparation");
}

TEST(ConflictKeysTest, ACancelledScopeStopsTheDerivation) {
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();
    auto keys = write_conflict_keys(shop_catalog(), std::vector<StagedWrite>{order(1, 1)}, {}, &scope);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error().kind(), ErrorKind::Cancelled);
}

TEST(ConflictKeysTest, ReadKeysExistOnlyUnderSerializableIsolation) {
    CoreTransaction txn;
    txn.read_set = {{kOrders, 8}, {kOrders, 2}};
    txn.table_reads = {kItems};
    EXPECT_TRUE(read_conflict_keys(txn).empty());
    txn.isolation = kSerializable;
    const std::vector<ConflictKey> expected = {ConflictKey::row(kOrders, 2), ConflictKey::row(kOrders, 8),
                                               ConflictKey::table(kItems)};
    EXPECT_EQ(read_conflict_keys(txn), expected);
}

// Two transactions from snapshot 5: the first commits at epoch 6, the second
// is then checked. The same pair from a snapshot taken after the first commit
// never conflicts.
TEST(CommittedWriteIndexTest, FirstCommitterWinsOverEveryOverlappingWritePair) {
    struct Pair {
        const char* name;
        std::vector<StagedWrite> first;
        std::vector<StagedWrite> second;
        bool conflict;
    };
    const Pair pairs[] = {
        {"same primary key", {order(1, 10)}, {order(1, 11)}, true},
        {"other primary key", {order(1, 10)}, {order(2, 11)}, false},
        {"same unique key", {order(1, 10)}, {order(2, 10)}, true},
        {"unique key with a null", {order(1, 10, Value::null())}, {order(2, 10, Value::null())}, false},
        {"same deleted row", {remove(kOrders, 3)}, {remove(kOrders, 3)}, true},
        {"other deleted row", {remove(kOrders, 3)}, {remove(kOrders, 4)}, false},
        {"keyless insert then truncate", {insert(kItems, {{1, Value::int64(1)}})}, {truncate(kItems)}, false},
        {"delete then truncate", {remove(kItems, 1)}, {truncate(kItems)}, true},
        {"truncate then delete", {truncate(kItems)}, {remove(kItems, 1)}, true},
        {"truncate then keyed insert", {truncate(kOrders)}, {order(1, 1)}, true},
        {"keyed insert then truncate", {order(1, 1)}, {truncate(kOrders)}, true},
        {"two truncates", {truncate(kItems)}, {truncate(kItems)}, true},
        {"truncate of another table", {truncate(kItems)}, {order(1, 1)}, false},
    };
    for (const Pair& pair : pairs) {
        CommittedWriteIndex index;
        index.record(keys_of(pair.first), 6);
        EXPECT_EQ(index.has_conflict_since(keys_of(pair.second), 5), pair.conflict) << pair.name;
        EXPECT_FALSE(index.has_conflict_since(keys_of(pair.second), 6)) << pair.name;
    }
}

TEST(CommittedWriteIndexTest, ExternalStatesOfOneTableConflict) {
    CommittedWriteIndex index;
    index.record(keys_of({}, {{"feed", "a"}}), 3);
    EXPECT_TRUE(index.has_conflict_since(keys_of({}, {{"feed", "b"}}), 2));
    EXPECT_FALSE(index.has_conflict_since(keys_of({}, {{"feeds", "b"}}), 2));
}

CoreTransaction transaction_at(std::uint64_t snapshot_epoch, std::uint8_t isolation) {
    CoreTransaction txn;
    txn.snapshot.epoch = snapshot_epoch;
    txn.isolation = isolation;
    return txn;
}

TEST(ConflictValidationTest, PrevalidationRefusesWriteConflictsFirstThenInvalidatedReads) {
    CommittedWriteIndex index;
    const EpochPins pins(0, 0);
    index.record(Keys{ConflictKey::row(kOrders, 3)}, 6);

    CoreTransaction writer = transaction_at(5, kSnapshotIsolation);
    auto refused = prevalidate_conflicts(index, pins, writer, {ConflictKey::row(kOrders, 3)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), "write-write conflict (pre-validate, first-committer-wins)");

    // A row read by id was deleted after the snapshot: only a serializable
    // transaction fails.
    CoreTransaction reader = transaction_at(5, kSerializable);
    reader.read_set = {{kOrders, 3}};
    auto failed = prevalidate_conflicts(index, pins, reader, {ConflictKey::row(kOrders, 9)});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::SerializationFailure);
    EXPECT_EQ(failed.error().text(), "a concurrent commit invalidated this transaction's reads (pre-validate)");
    reader.isolation = kSnapshotIsolation;
    EXPECT_TRUE(prevalidate_conflicts(index, pins, reader, {ConflictKey::row(kOrders, 9)}).has_value());
}

TEST(ConflictValidationTest, ASerializableTableScanConflictsWithAnyWriteButRowReadsOnlyWithTheirRows) {
    CommittedWriteIndex index;
    const EpochPins pins(0, 0);
    // A commit after the snapshot inserted a new order.
    index.record(keys_of({order(50, 50)}), 6);

    CoreTransaction by_id = transaction_at(5, kSerializable);
    by_id.read_set = {{kOrders, 3}};
    EXPECT_TRUE(prevalidate_conflicts(index, pins, by_id, {}).has_value());

    CoreTransaction scan = transaction_at(5, kSerializable);
    scan.table_reads = {kOrders};
    auto failed = prevalidate_conflicts(index, pins, scan, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::SerializationFailure);
}

TEST(ConflictValidationTest, TheSequencerRecheckRunsOnlyWhenACommitRecordedSincePrevalidation) {
    CommittedWriteIndex index;
    const EpochPins pins(0, 0);
    CoreTransaction txn = transaction_at(5, kSerializable);
    txn.read_set = {{kItems, 1}};
    auto check = prevalidate_conflicts(index, pins, txn, keys_of({order(1, 1)}));
    ASSERT_TRUE(check.has_value()) << check.error().message();
    EXPECT_TRUE(recheck_conflicts_at_sequencer(index, *check).has_value());

    // Two unrelated commits: the count moved, the re-check finds nothing.
    index.record(keys_of({order(2, 2)}), 6);
    index.record(keys_of({remove(kItems, 2)}), 7);
    EXPECT_TRUE(recheck_conflicts_at_sequencer(index, *check).has_value());

    CommittedWriteIndex writes;
    auto write_check = prevalidate_conflicts(writes, pins, txn, keys_of({order(1, 1)}));
    ASSERT_TRUE(write_check.has_value());
    writes.record(keys_of({order(1, 9)}), 6);
    auto refused = recheck_conflicts_at_sequencer(writes, *write_check);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), "write-write conflict (sequencer delta re-check)");

    CommittedWriteIndex reads;
    auto read_check = prevalidate_conflicts(reads, pins, txn, {});
    ASSERT_TRUE(read_check.has_value());
    reads.record(Keys{ConflictKey::row(kItems, 1)}, 6);
    auto failed = recheck_conflicts_at_sequencer(reads, *read_check);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::SerializationFailure);
    EXPECT_EQ(failed.error().text(), "a concurrent commit invalidated this transaction's reads (sequencer re-check)");
}

// A parent key removed (exclusive lock) and referenced by a new child row
// (shared lock) from one snapshot: whichever commits second fails, so no
// child survives its parent; references alone never conflict.
TEST(ConflictValidationTest, ARemovedParentKeyAndANewReferenceToItCannotBothCommit) {
    const WriteKeyLock removal{kOrders, {'f', 'k', '1', ':', 9}, true, true};
    const WriteKeyLock reference{kOrders, {'f', 'k', '1', ':', 9}, false, true};
    const WriteKeyLock other_reference{kOrders, {'f', 'k', '1', ':', 8}, false, true};
    const WriteKeyLock unique_key{kOrders, {'p', 'k', ':', 9}, true, false};
    struct Pair {
        const char* name;
        WriteKeyLock first;
        WriteKeyLock second;
        bool conflict;
    };
    const Pair pairs[] = {
        {"removal then reference", removal, reference, true},
        {"reference then removal", reference, removal, true},
        {"two references", reference, reference, false},
        {"reference to another key", other_reference, removal, false},
    };
    const EpochPins pins(0, 0);
    for (const Pair& pair : pairs) {
        CommittedWriteIndex index;
        const CoreTransaction first = transaction_at(5, kSnapshotIsolation);
        auto committed = prevalidate_conflicts(index, pins, first, {}, parent_key_conflicts(std::vector{pair.first}));
        ASSERT_TRUE(committed.has_value()) << pair.name;
        index.record(committed->recorded_keys(), 6);

        const CoreTransaction second = transaction_at(5, kSnapshotIsolation);
        auto result = prevalidate_conflicts(index, pins, second, {}, parent_key_conflicts(std::vector{pair.second}));
        EXPECT_EQ(!result.has_value(), pair.conflict) << pair.name;
        if (!result.has_value()) {
            EXPECT_EQ(result.error().kind(), ErrorKind::Conflict) << pair.name;
        }
    }
    EXPECT_TRUE(parent_key_conflicts(std::vector{unique_key}).recorded.empty());
}

// A list longer than the index's shard count against an index holding
// little: nothing, a key of another table, one of the list's rows, a
// truncate of their table, a batch holding one of them.
TEST(CommittedWriteIndexTest, ALongCheckedListFindsTheOneRecordedKeyOrNone) {
    Keys long_list;
    for (std::uint64_t row = 100; row < 140; ++row) long_list.push_back(ConflictKey::row(kItems, row));
    Keys batch;
    for (std::uint64_t row = 1000; row < 1300; ++row) batch.push_back(ConflictKey::row(kOrders, row));
    batch.push_back(ConflictKey::row(kItems, 139));
    struct Case {
        const char* name;
        Keys recorded;
        bool conflicts;
    };
    const Case cases[] = {
        {"nothing recorded", {}, false},
        {"another table's row", {ConflictKey::row(kOrders, 120)}, false},
        {"one of the rows", {ConflictKey::row(kItems, 120)}, true},
        {"a truncate of their table", {ConflictKey::table(kItems)}, true},
        {"a batch holding the last row", batch, true},
    };
    for (const Case& c : cases) {
        CommittedWriteIndex index;
        index.record(c.recorded, 5);
        EXPECT_EQ(index.has_conflict_since(long_list, 4), c.conflicts) << c.name;
        EXPECT_FALSE(index.has_conflict_since(long_list, 5)) << c.name;
    }
}

TEST(CommittedWriteIndexTest, PruningDropsOnlyEntriesBelowARisingWatermark) {
    CommittedWriteIndex index;
    index.record(Keys{ConflictKey::row(kItems, 1), ConflictKey::table(kOrders)}, 2);
    index.record(Keys{ConflictKey::row(kItems, 2)}, 4);
    // Three keys, the items write epoch and the orders truncate epoch.
    EXPECT_EQ(index.entry_count(), 5u);
    EXPECT_EQ(index.commit_count(), 2u);

    index.prune(3);
    EXPECT_EQ(index.entry_count(), 2u);
    EXPECT_TRUE(index.has_conflict_since(Keys{ConflictKey::row(kItems, 2)}, 3));
    EXPECT_FALSE(index.has_conflict_since(Keys{ConflictKey::row(kItems, 1)}, 1));

    // A watermark that did not rise walks nothing.
    index.record(Keys{ConflictKey::row(kItems, 7)}, 1);
    index.prune(3);
    index.prune(2);
    EXPECT_EQ(index.entry_count(), 3u);
    index.prune(5);
    EXPECT_EQ(index.entry_count(), 0u);
}

TEST(ConflictValidationTest, PrevalidationPrunesToTheOldestPinnedEpoch) {
    CommittedWriteIndex index;
    EpochPins pins(0, 0);
    index.record(Keys{ConflictKey::row(kItems, 1)}, 2);
    index.record(Keys{ConflictKey::row(kItems, 2)}, 6);
    CoreTransaction txn = transaction_at(6, kSnapshotIsolation);
    ASSERT_TRUE(prevalidate_conflicts(index, pins, txn, {}).has_value());
    EXPECT_EQ(index.entry_count(), 3u);  // nothing pinned: nothing pruned

    pins.pin(6);
    ASSERT_TRUE(prevalidate_conflicts(index, pins, txn, {}).has_value());
    EXPECT_EQ(index.entry_count(), 2u);
    pins.unpin(6);
}

// The committed write index as a plain model: per key, truncated table and
// written table, the newest epoch recorded.
struct WriteIndexModel {
    std::map<std::tuple<int, std::uint64_t, std::uint64_t, std::uint16_t, std::uint64_t>, std::uint64_t> keys;
    std::map<std::uint64_t, std::uint64_t> truncates;
    std::map<std::uint64_t, std::uint64_t> writes;
    std::uint64_t watermark = 0;

    static auto tuple_of(const ConflictKey& key) {
        return std::tuple(static_cast<int>(key.kind), key.table_id, key.row_id, key.key_id, key.key_hash);
    }
    void record(const Keys& list, std::uint64_t epoch) {
        for (const ConflictKey& key : list) {
            keys[tuple_of(key)] = epoch;
            (key.kind == ConflictKey::Kind::Table ? truncates : writes)[key.table_id] = epoch;
        }
    }
    void prune(std::uint64_t to) {
        if (to <= watermark) return;
        watermark = to;
        std::erase_if(keys, [&](const auto& entry) { return entry.second < to; });
        std::erase_if(truncates, [&](const auto& entry) { return entry.second < to; });
        std::erase_if(writes, [&](const auto& entry) { return entry.second < to; });
    }
    template <class Map, class Key>
    static bool newer(const Map& map, const Key& key, std::uint64_t snapshot) {
        const auto it = map.find(key);
        return it != map.end() && it->second > snapshot;
    }
    bool conflicts(const Keys& list, std::uint64_t snapshot) const {
        for (const ConflictKey& key : list) {
            if (newer(keys, tuple_of(key), snapshot)) return true;
            const bool table_key = key.kind == ConflictKey::Kind::Table;
            if (newer(table_key ? writes : truncates, key.table_id, snapshot)) return true;
        }
        return false;
    }
};

// The index and the model both pruned to `back` epochs before `epoch`.
void prune_both(CommittedWriteIndex& index, WriteIndexModel& model, std::uint64_t epoch, std::uint64_t back) {
    const std::uint64_t to = epoch > back ? epoch - back : 0;
    index.prune(to);
    model.prune(to);
}

// A random key: of `tables` tables, one kind in `kinds` a table key, the
// next `row_kinds` row keys, the rest keys of `key_ids` ids; rows and key
// hashes below `values`.
struct RandomConflictKeys {
    std::uint64_t tables = 1;
    std::uint64_t kinds = 1;
    std::uint64_t row_kinds = 0;
    std::uint64_t key_ids = 1;
    std::uint64_t values = 1;

    ConflictKey operator()(std::mt19937_64& random) const {
        const std::uint64_t table = 1 + random() % tables;
        const std::uint64_t kind = random() % kinds;
        if (kind == 0) return ConflictKey::table(table);
        if (kind <= row_kinds) return ConflictKey::row(table, random() % values);
        return ConflictKey::key(table, static_cast<std::uint16_t>(random() % key_ids), random() % values);
    }
};

// The index against the model over random commits both short (kept key by
// key) and long (kept as digest batches), random prunes and checks at every
// snapshot.
TEST(CommittedWriteIndexTest, BatchedAndSingleKeysAnswerLikeAPlainModel) {
    std::mt19937_64 random(38);
    auto random_key = [&, keys = RandomConflictKeys{3, 8, 3, 2, 2000}]() { return keys(random); };
    CommittedWriteIndex index;
    WriteIndexModel model;
    for (std::uint64_t epoch = 1; epoch <= 60; ++epoch) {
        Keys list;
        std::size_t length = random() % 3 == 0 ? CommittedWriteIndex::kBatchKeys + random() % 800 : random() % 6;
        // Now and then a commit of thousands of keys, many of them repeated.
        if (epoch % 15 == 0) length = 5'000 + random() % 4'000;
        for (std::size_t i = 0; i < length; ++i) list.push_back(random_key());
        index.record(list, epoch);
        model.record(list, epoch);
        if (random() % 10 == 0) prune_both(index, model, epoch, random() % 10);
        for (std::uint64_t snapshot = 0; snapshot <= epoch; ++snapshot) {
            for (int probe = 0; probe < 20; ++probe) {
                Keys checked;
                // Now and then a list longer than the index's shard count,
                // which looks at each shard once before its keys.
                const std::uint64_t n = probe == 0 ? 17 + random() % 8 : 1 + random() % 3;
                for (std::uint64_t i = 0; i < n; ++i) checked.push_back(random_key());
                ASSERT_EQ(index.has_conflict_since(checked, snapshot), model.conflicts(checked, snapshot))
                    << "epoch " << epoch << " snapshot " << snapshot;
            }
        }
    }
    // Every batch is dropped once the watermark passes it.
    index.prune(61);
    EXPECT_EQ(index.entry_count(), 0u);
}

// Commits of a few keys one after another, the index pruned after each to
// a watermark that rises by fits and starts, as single-row commits prune it:
// every shard's old entries are forgotten, whichever keys it holds and
// however often they were recorded again, and entries made again from
// pruned ones answer as fresh ones.
TEST(CommittedWriteIndexTest, PrunedAfterEveryCommitItHoldsExactlyTheEntriesAModelHolds) {
    std::mt19937_64 random(53);
    auto random_key = [&, keys = RandomConflictKeys{4, 10, 4, 3, 300}]() { return keys(random); };
    auto model_entries = [](const WriteIndexModel& model) {
        return model.keys.size() + model.truncates.size() + model.writes.size();
    };
    CommittedWriteIndex index;
    WriteIndexModel model;
    for (std::uint64_t epoch = 1; epoch <= 400; ++epoch) {
        Keys list;
        // Now and then a commit of more keys than a shard's kept nodes.
        const std::size_t length = epoch % 37 == 0 ? 60 : 1 + random() % 6;
        for (std::size_t i = 0; i < length; ++i) list.push_back(random_key());
        index.record(list, epoch);
        model.record(list, epoch);
        // Left behind now and then by a few epochs, as an open snapshot holds it.
        prune_both(index, model, epoch, random() % 4 == 0 ? random() % 12 : 0);
        ASSERT_EQ(index.entry_count(), model_entries(model)) << "epoch " << epoch;
        for (int probe = 0; probe < 8; ++probe) {
            const Keys checked = {random_key()};
            const std::uint64_t snapshot = model.watermark + random() % (epoch + 1 - model.watermark);
            ASSERT_EQ(index.has_conflict_since(checked, snapshot), model.conflicts(checked, snapshot))
                << "epoch " << epoch << " snapshot " << snapshot;
        }
    }
}

// The index against the model over random long commits made of stretches
// of consecutive key hashes, some shorter and some longer than a range,
// overlapping, next to each other or running up to the largest hash, among
// single keys; checked around every stretch's ends at every snapshot.
TEST(CommittedWriteIndexTest, StretchesOfConsecutiveKeyHashesAnswerLikeAPlainModel) {
    std::mt19937_64 random(41);
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    const std::size_t kLengths[] = {1, CommittedWriteIndex::kRangeKeys - 1, CommittedWriteIndex::kRangeKeys,
                                    CommittedWriteIndex::kRangeKeys + 1, 300};
    CommittedWriteIndex index;
    WriteIndexModel model;
    std::vector<std::uint64_t> edges = {0, kTop};
    for (std::uint64_t epoch = 1; epoch <= 20; ++epoch) {
        Keys list;
        while (list.size() < CommittedWriteIndex::kBatchKeys) {
            const std::uint64_t table = 1 + random() % 2;
            const auto key_id = static_cast<std::uint16_t>(random() % 2);
            switch (random() % 4) {
                case 0:
                    // Now and then a truncate, which any key of its table meets.
                    list.push_back(random() % 32 != 0 ? ConflictKey::row(table, random() % 3000)
                                                      : ConflictKey::table(table));
                    break;
                default: {
                    const std::size_t length = kLengths[random() % std::size(kLengths)];
                    const std::uint64_t first = random() % 8 == 0 ? kTop - (random() % 400) : random() % 600;
                    for (std::uint64_t i = 0; i < length && first + i >= first; ++i) {
                        list.push_back(ConflictKey::key(table, key_id, first + i));
                    }
                    edges.push_back(first);
                    edges.push_back(first + length);
                }
            }
        }
        index.record(RecordedConflictKeys(list), epoch);
        model.record(list, epoch);
        if (random() % 8 == 0) prune_both(index, model, epoch, random() % 5);
        for (std::uint64_t snapshot = 0; snapshot <= epoch; ++snapshot) {
            for (const std::uint64_t edge : edges) {
                for (const std::uint64_t hash : {edge - 1, edge, edge + 1}) {
                    for (const std::uint64_t table : {1, 2}) {
                        for (const std::uint16_t key_id : {0, 1}) {
                            const Keys checked = {ConflictKey::key(table, key_id, hash)};
                            ASSERT_EQ(index.has_conflict_since(checked, snapshot), model.conflicts(checked, snapshot))
                                << "epoch " << epoch << " snapshot " << snapshot << " hash " << hash;
                        }
                    }
                }
            }
        }
    }
}

// A load's ascending integer keys are kept as one range: each of them is
// found, the hashes either side of them are not, and the batch holds one
// entry for them.
TEST(CommittedWriteIndexTest, ALoadOfAscendingIntegerKeysIsKeptAsOneRange) {
    constexpr std::int64_t kKeys = 300'000;
    constexpr std::uint64_t kTable = 7;
    Keys list;
    list.reserve(kKeys);
    for (std::int64_t v = 1; v <= kKeys; ++v) {
        list.push_back(ConflictKey::key(kTable, kPrimaryKeyConflictId,
                                        primary_key_conflict_hash(value_key_bytes(Value::int64(v)))));
    }
    CommittedWriteIndex index;
    index.record(RecordedConflictKeys(list), 2);
    // The range and the table's write.
    EXPECT_EQ(index.entry_count(), 2u);
    const auto found = [&](std::int64_t v, std::uint64_t table) {
        const Keys checked = {ConflictKey::key(table, kPrimaryKeyConflictId,
                                               primary_key_conflict_hash(value_key_bytes(Value::int64(v))))};
        return index.has_conflict_since(checked, 1);
    };
    for (const std::int64_t v : {std::int64_t{1}, std::int64_t{2}, kKeys / 2, kKeys - 1, kKeys}) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(found(v, kTable));
        EXPECT_FALSE(found(v, kTable + 1));
    }
    EXPECT_FALSE(found(0, kTable));
    EXPECT_FALSE(found(kKeys + 1, kTable));
    EXPECT_FALSE(found(-1, kTable));
}

// A load's keys are many enough that their digests are sorted a top byte's
// stretch at a time by counting passes: every key it recorded is found, and
// none it did not.
TEST(CommittedWriteIndexTest, ALoadOfManyKeysFindsEachOfItsKeysAndNoOther) {
    constexpr std::uint64_t kKeys = 700'000;
    Keys list;
    list.reserve(kKeys);
    for (std::uint64_t row = 0; row < kKeys; ++row) list.push_back(ConflictKey::row(1, row * 3));
    CommittedWriteIndex index;
    index.record(RecordedConflictKeys(list), 2);
    for (std::uint64_t row = 0; row < kKeys * 3; row += 997) {
        SCOPED_TRACE(row);
        EXPECT_EQ(index.has_conflict_since(Keys{ConflictKey::row(1, row)}, 1), row % 3 == 0);
        EXPECT_FALSE(index.has_conflict_since(Keys{ConflictKey::row(1, row)}, 2));
    }
}

}  // namespace
}  // namespace rerazuder::core
