#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

AppliedRow keyed(uint64_t row_id, uint64_t epoch, int64_t key, int64_t value = 0) {
    AppliedRow out;
    out.row.row_id = RowId{row_id};
    out.row.committed_epoch = epoch;
    out.row.columns[1] = Value::int64(key);
    out.row.columns[2] = Value::int64(value);
    return out;
}

std::vector<uint64_t> live_ids(const TableEngine& table, uint64_t epoch) {
    auto rows = fetch_rows(table, {1, 2, 3, 4, 5, 6, 7, 8}, {{}, epoch}, 0);
    EXPECT_TRUE(rows);
    std::vector<uint64_t> ids;
    for (const Row& row : *rows) ids.push_back(row.row_id.value);
    return ids;
}

TEST(CommitApplyTest, UpsertOverAnotherRowsKeyTombstonesTheOwner) {
    TableFixture f(true);
    apply_write_set(f.table, {keyed(3, 1, 42)}, true);
    apply_write_set(f.table, {keyed(7, 2, 42)}, true);
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
    EXPECT_EQ(live_ids(f.table, 2), (std::vector<uint64_t>{7}));
    EXPECT_EQ(live_ids(f.table, 1), (std::vector<uint64_t>{3}));  // the old snapshot still sees row 3
    EXPECT_TRUE(f.table.mutable_changes(table_internal).tombstones.contains(3));
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(value_key_bytes(Value::int64(42))), 7u);
    EXPECT_EQ(f.table.mutable_memory(table_internal).next_row_id, 8u);
    EXPECT_EQ(f.table.mutable_counters(table_internal).write_count, 2u);
}

TEST(CommitApplyTest, KeyChecksByCase) {
    struct Case {
        const char* name;
        std::vector<std::vector<AppliedRow>> commits;
        bool check_keys;
        uint64_t row_count;
        uint64_t tombstones;
    };
    const std::vector<Case> cases = {
        {"same row id rewrites its own key", {{keyed(3, 1, 42)}, {keyed(3, 2, 42, 1)}}, true, 2, 0},
        {"ascending bulk insert into an empty key index", {{keyed(1, 1, 5), keyed(2, 1, 9), keyed(3, 1, 12)}}, true, 3,
         0},
        {"descending keys take the checked path", {{keyed(1, 1, 5), keyed(2, 1, 4)}}, true, 2, 0},
        {"checked path catches a repeated key in one batch", {{keyed(1, 1, 5), keyed(2, 1, 5)}}, true, 1, 1},
        {"unchecked rows are trusted", {{keyed(1, 1, 5)}, {keyed(2, 2, 5)}}, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(true);
        for (const auto& commit : c.commits) apply_write_set(f.table, commit, c.check_keys);
        EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, c.row_count);
        EXPECT_EQ(f.table.mutable_changes(table_internal).tombstones.cardinality(), c.tombstones);
    }
}

// The key bookkeeping a commit leaves behind, commit after commit: a key
// deleted by id and written again leaves the deleted rows' map, a tracked
// key map learns every row's key, and each key has its newest owner.
TEST(CommitApplyTest, KeyBookkeepingAcrossCommits) {
    TableFixture f(true);
    f.in_new_run({{1, 1, 10}, {2, 1, 20}});
    f.table.mutable_keys(table_internal).primary_key_index.insert(value_key_bytes(Value::int64(1)), 1);
    f.table.mutable_keys(table_internal).primary_key_index.insert(value_key_bytes(Value::int64(2)), 2);
    f.table.mutable_counters(table_internal).row_count = 2;
    f.table.mutable_keys(table_internal).keys_by_row.track(f.table.mutable_keys(table_internal).primary_key_index);

    ASSERT_TRUE(apply_deletion(f.table, 1, 2, std::nullopt));
    ASSERT_EQ(f.table.mutable_keys(table_internal).deleted_by_key.size(), 1u);
    // Key 1 again under row 5, key 2 taken over by row 6, a new key 9.
    apply_write_set(f.table, {keyed(5, 3, 1), keyed(6, 3, 2), keyed(7, 3, 9)}, true);

    const auto& keys = f.table.mutable_keys(table_internal);
    EXPECT_TRUE(keys.deleted_by_key.empty());
    const std::vector<std::pair<int64_t, uint64_t>> owners = {{1, 5}, {2, 6}, {9, 7}};
    for (const auto& [key, owner] : owners) {
        SCOPED_TRACE(key);
        EXPECT_EQ(keys.primary_key_index.lookup(value_key_bytes(Value::int64(key))), owner);
        const KeyBytes* known = keys.keys_by_row.find(owner);
        ASSERT_NE(known, nullptr);
        EXPECT_EQ(*known, value_key_bytes(Value::int64(key)));
    }
    EXPECT_FALSE(keys.keys_by_row.contains(2));
    EXPECT_EQ(live_ids(f.table, 3), (std::vector<uint64_t>{5, 6, 7}));
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 3u);
}

// A run's rows over keys the table may hold: a load's keys ascending past
// every held key are taken without a search, and any key held before (in a
// frozen layer or written since) or earlier in the run still passes to the
// run's row, its former owner deleted.
TEST(CommitApplyTest, RunRowsTakeOverHeldKeysWhereverTheKeysLie) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, int64_t>> held;  // row id, key
        bool freeze_held;
        std::vector<std::pair<uint64_t, int64_t>> run;
        std::vector<std::pair<int64_t, uint64_t>> owners;  // key, owner after
        std::vector<uint64_t> deleted;
    };
    const std::vector<Case> cases = {
        {"a load into an empty table", {}, false, {{1, 4}, {2, 5}, {3, 9}}, {{4, 1}, {5, 2}, {9, 3}}, {}},
        {"a load past frozen keys", {{1, 4}}, true, {{2, 5}, {3, 6}}, {{4, 1}, {5, 2}, {6, 3}}, {}},
        {"a frozen key after ascending new ones", {{1, 4}, {2, 8}}, true, {{3, 9}, {4, 10}, {5, 4}},
         {{4, 5}, {8, 2}, {9, 3}, {10, 4}}, {1}},
        {"a frozen key first", {{1, 4}}, true, {{2, 4}, {3, 5}}, {{4, 2}, {5, 3}}, {1}},
        {"a key below the frozen ones", {{1, 4}}, true, {{2, 3}, {3, 4}}, {{3, 2}, {4, 3}}, {1}},
        {"a key written since the freeze", {{1, 4}}, false, {{2, 5}, {3, 4}}, {{4, 3}, {5, 2}}, {1}},
        {"a key repeated in the run", {}, false, {{1, 4}, {2, 5}, {3, 5}, {4, 6}}, {{4, 1}, {5, 3}, {6, 4}}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(true);
        std::vector<AppliedRow> held;
        for (const auto& [row_id, key] : c.held) held.push_back(keyed(row_id, 1, key));
        if (!held.empty()) apply_write_set(f.table, std::move(held), true);
        if (c.freeze_held) f.table.mutable_keys(table_internal).primary_key_index.freeze();
        RunRowKeys run;
        for (const auto& [row_id, key] : c.run) run.add(row_id, value_key_bytes(Value::int64(key)));
        ASSERT_TRUE(apply_run_rows(f.table, run, 2, types::HlcTimestamp{200, 0, 0}));
        for (const auto& [key, owner] : c.owners) {
            SCOPED_TRACE(key);
            EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(value_key_bytes(Value::int64(key))),
                      owner);
        }
        EXPECT_EQ(f.table.mutable_changes(table_internal).tombstones.cardinality(), c.deleted.size());
        for (const uint64_t row_id : c.deleted) EXPECT_TRUE(f.table.mutable_changes(table_internal).tombstones.contains(row_id));
        EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, c.owners.size());
    }
}

// A run's rows by their ids where the table has no key column, and by
// their keys where some rows lack one or keys differ in length: every row's
// id or key has its row as owner, a key taken again deletes its earlier
// row, and the sample is the one the rows offered one by one leave.
TEST(CommitApplyTest, RunRowsByIdOrAmidKeylessRowsOwnWhatTheyWrite) {
    using Key = std::optional<KeyBytes>;
    const auto int_key = [](int64_t key) { return Key(value_key_bytes(Value::int64(key))); };
    const auto text_key = [](const char* text) {
        return Key(value_key_bytes(Value::bytes(std::vector<uint8_t>(text, text + std::strlen(text)))));
    };
    struct Case {
        const char* name;
        bool keyed_table;
        std::vector<uint64_t> held;  // rows written before, keyed by their id
        bool freeze_held;
        std::vector<std::pair<uint64_t, Key>> run;
        std::vector<std::pair<Key, uint64_t>> owners;  // key, owner after (keyed tables)
        std::vector<uint64_t> deleted;
    };
    const std::vector<Case> cases = {
        {"ids of a load", false, {}, false, {{5, {}}, {6, {}}, {7, {}}}, {}, {}},
        {"ids stepping back", false, {}, false, {{5, {}}, {6, {}}, {3, {}}, {8, {}}}, {}, {}},
        {"ids after unfrozen rows", false, {1, 9}, false, {{4, {}}, {10, {}}}, {}, {}},
        {"ids over frozen rows", false, {1, 2}, true, {{2, {}}, {3, {}}}, {}, {}},
        {"a keyless row amid a load", true, {}, false, {{1, int_key(4)}, {2, {}}, {3, int_key(9)}},
         {{int_key(4), 1}, {int_key(9), 3}}, {}},
        {"a keyless row, then a key taken again", true, {}, false, {{1, int_key(4)}, {2, {}}, {3, int_key(4)}},
         {{int_key(4), 3}}, {1}},
        {"keyless rows first", true, {}, false, {{1, {}}, {2, {}}, {3, int_key(5)}}, {{int_key(5), 3}}, {}},
        {"texts of several lengths", true, {}, false, {{1, text_key("a")}, {2, text_key("abcdefghij")}, {3, text_key("b")}},
         {{text_key("a"), 1}, {text_key("abcdefghij"), 2}, {text_key("b"), 3}}, {}},
        {"integers, then a shorter text key", true, {}, false, {{1, int_key(1)}, {2, int_key(2)}, {3, text_key("x")}},
         {{int_key(1), 1}, {int_key(2), 2}, {text_key("x"), 3}}, {}},
        {"a text key taken again", true, {}, false, {{1, text_key("a")}, {2, text_key("b")}, {3, text_key("a")}},
         {{text_key("a"), 3}, {text_key("b"), 2}}, {1}},
        {"integers stepping back", true, {}, false, {{1, int_key(3)}, {2, int_key(7)}, {3, int_key(5)}, {4, int_key(3)}},
         {{int_key(3), 4}, {int_key(5), 3}, {int_key(7), 2}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(c.keyed_table);
        std::vector<AppliedRow> held;
        for (const uint64_t row_id : c.held) held.push_back(keyed(row_id, 1, static_cast<int64_t>(row_id)));
        if (!held.empty()) apply_write_set(f.table, std::move(held), true);
        if (c.freeze_held) f.table.mutable_keys(table_internal).primary_key_index.freeze();
        TableSample expected_sample = f.table.mutable_changes(table_internal).sample;
        RunRowKeys run;
        uint64_t highest = 0;
        for (const auto& [row_id, key] : c.run) {
            run.add(row_id, key ? std::optional<std::span<const uint8_t>>(*key) : std::nullopt);
            expected_sample.offer(row_id);
            highest = std::max(highest, row_id);
        }
        const uint64_t count_before = f.table.mutable_counters(table_internal).row_count;
        ASSERT_TRUE(apply_run_rows(f.table, run, 2, types::HlcTimestamp{200, 0, 0}));
        const auto& index = f.table.mutable_keys(table_internal).primary_key_index;
        if (!c.keyed_table) {
            std::set<uint64_t> ids(c.held.begin(), c.held.end());
            for (const auto& [row_id, key] : c.run) ids.insert(row_id);
            for (const uint64_t row_id : ids) EXPECT_EQ(index.lookup(row_id_key(row_id)), row_id);
            EXPECT_EQ(index.entries().size(), ids.size());
        } else {
            for (const auto& [key, owner] : c.owners) EXPECT_EQ(index.lookup(*key), owner);
            EXPECT_EQ(index.entries().size(), c.owners.size());
        }
        EXPECT_EQ(f.table.mutable_changes(table_internal).tombstones.cardinality(), c.deleted.size());
        for (const uint64_t row_id : c.deleted) EXPECT_TRUE(f.table.mutable_changes(table_internal).tombstones.contains(row_id));
        EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, count_before + c.run.size() - c.deleted.size());
        EXPECT_EQ(f.table.mutable_memory(table_internal).next_row_id,
                  std::max<uint64_t>(highest + 1, c.held.empty() ? 0 : *std::ranges::max_element(c.held) + 1));
        EXPECT_EQ(f.table.mutable_changes(table_internal).sample.reservoir(), expected_sample.reservoir());
    }
}

// A run's keys hold their rows' ids as stretches of consecutive ids and their
// key ends by one width while they share it: every row reads back the id
// and the key it was added with, whatever the mix, and every id raised
// alike.
TEST(CommitApplyTest, RunKeysReadBackEveryRowsIdAndKey) {
    using Key = std::optional<std::vector<uint8_t>>;
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, Key>> rows;
    };
    const auto int_key = [](int64_t key) { return Key(value_key_bytes(Value::int64(key))); };
    const auto text_key = [](const char* text) {
        return Key(value_key_bytes(Value::bytes(std::vector<uint8_t>(text, text + std::strlen(text)))));
    };
    // A load of more keys than the key bytes' first room holds, taken in
    // inline, then a row without its key and keyed rows after it: the bytes
    // written before each growth, and the keyed rows before the first
    // keyless one, read back.
    Case long_load{"a long load, then a keyless row, then keyed rows", {}};
    for (uint64_t id = 1; id <= 5000; ++id) long_load.rows.emplace_back(id, int_key(static_cast<int64_t>(id)));
    long_load.rows.emplace_back(5001, std::nullopt);
    for (uint64_t id = 5002; id <= 5010; ++id) long_load.rows.emplace_back(id, int_key(static_cast<int64_t>(id)));
    const std::vector<Case> cases = {
        long_load,
        {"a load: consecutive ids, integer keys", {{7, int_key(1)}, {8, int_key(2)}, {9, int_key(3)}}},
        {"ids with gaps and a step back", {{7, int_key(1)}, {9, int_key(2)}, {10, int_key(3)}, {4, int_key(4)}, {5, int_key(5)}}},
        {"a row without its key amid keyed rows", {{1, int_key(1)}, {2, std::nullopt}, {3, int_key(3)}}},
        {"a keyless row first", {{1, std::nullopt}, {2, int_key(2)}, {3, int_key(3)}}},
        {"keys of several widths", {{1, text_key("a")}, {2, text_key("bb")}, {3, text_key("ccc")}, {4, text_key("d")}}},
        {"a width changing after many rows", {{1, int_key(1)}, {2, int_key(2)}, {3, int_key(3)}, {4, text_key("zz")}}},
        {"no keys at all", {{1, std::nullopt}, {2, std::nullopt}, {5, std::nullopt}}},
        {"the last id, then the first", {{UINT64_MAX - 1, int_key(1)}, {UINT64_MAX, int_key(2)}, {0, int_key(3)}, {1, int_key(4)}}},
        {"the same id twice", {{3, int_key(1)}, {3, int_key(2)}, {4, int_key(3)}}},
        {"empty keys on consecutive ids, then a wider one", {{1, Key(std::vector<uint8_t>())}, {2, Key(std::vector<uint8_t>())}, {3, int_key(3)}, {4, int_key(4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRowKeys keys;
        keys.reserve(c.rows.size(), 0);
        uint64_t max_row_id = 0;
        for (const auto& [row_id, key] : c.rows) {
            keys.add(row_id, key ? std::optional<std::span<const uint8_t>>(*key) : std::nullopt);
            max_row_id = std::max(max_row_id, row_id);
        }
        // Moved away and back, the rows go along whole and leave none
        // behind: a run takes a pack's keys this way.
        RunRowKeys moved(std::move(keys));
        EXPECT_EQ(keys.size(), 0u);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(keys.max_row_id(), 0u);  // NOLINT(bugprone-use-after-move)
        keys = std::move(moved);
        ASSERT_EQ(keys.size(), c.rows.size());
        EXPECT_EQ(keys.max_row_id(), max_row_id);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(keys.row_id(i), c.rows[i].first);
            const auto key = keys.key(i);
            ASSERT_EQ(key.has_value(), c.rows[i].second.has_value());
            if (key) EXPECT_TRUE(std::ranges::equal(*key, *c.rows[i].second));
        }
        // Raised, as the keys of rows noted before their commit gives them
        // their ids: every id moves, no key does.
        if (max_row_id > UINT64_MAX - 1000) continue;
        keys.raise_row_ids(1000);
        EXPECT_EQ(keys.max_row_id(), max_row_id + 1000);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(keys.row_id(i), c.rows[i].first + 1000);
            const auto key = keys.key(i);
            ASSERT_EQ(key.has_value(), c.rows[i].second.has_value());
            if (key) EXPECT_TRUE(std::ranges::equal(*key, *c.rows[i].second));
        }
    }
}

// A run holding a row id past the last usable one is refused whole,
// wherever in the run that row lies.
TEST(CommitApplyTest, ARunWithAnUnusableRowIdIsRefusedWherever) {
    const uint64_t unusable = UINT64_MAX - 1;
    for (const std::vector<uint64_t>& ids : {std::vector<uint64_t>{4, 5, unusable}, std::vector<uint64_t>{unusable, 4, 5}}) {
        TableFixture f(true);
        RunRowKeys run;
        int64_t key = 0;
        for (const uint64_t row_id : ids) run.add(row_id, value_key_bytes(Value::int64(++key)));
        auto applied = apply_run_rows(f.table, run, 2, types::HlcTimestamp{200, 0, 0});
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().text(), "row-id namespace exhausted");
        EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 0u);
    }
    TableFixture f(true);
    RunRowKeys run;
    run.add(UINT64_MAX - 2, value_key_bytes(Value::int64(1)));
    ASSERT_TRUE(apply_run_rows(f.table, run, 2, types::HlcTimestamp{200, 0, 0}));
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
}

TEST(CommitApplyTest, TableWithoutKeyColumnRecordsRowIdsAsKeys) {
    TableFixture f(false);
    apply_write_set(f.table, {keyed(0x0102, 1, 5)}, true);
    EXPECT_EQ(f.table.mutable_keys(table_internal).primary_key_index.lookup(KeyBytes{0, 0, 0, 0, 0, 0, 1, 2}), 0x0102u);
    EXPECT_EQ(f.table.mutable_changes(table_internal).written_columns, (std::set<uint16_t>{1, 2}));
}

// A database commit's own application (ids it allocated, the columns
// forgotten after) leaves the keys, rows and counts a table's does, and
// notes no written column.
TEST(CommitApplyTest, ADatabaseCommitsApplicationKeepsWhatATablesDoes) {
    const std::vector<std::vector<std::vector<AppliedRow>>> cases = {
        {{keyed(1, 1, 5)}, {keyed(2, 2, 9)}},
        {{keyed(1, 1, 5), keyed(2, 1, 5)}},
        {{keyed(1, 1, 5)}, {keyed(2, 2, 5), keyed(3, 2, 7)}, {keyed(4, 3, 7)}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TableFixture by_table(true);
        TableFixture by_commit(true);
        uint64_t epoch = 0;
        for (const auto& commit : cases[i]) {
            epoch = commit.front().row.committed_epoch;
            for (const AppliedRow& row : commit) by_commit.table.reserve_row_ids_below(row.row.row_id.value + 1);
            apply_write_set(by_table.table, commit, true);
            apply_write_set(by_commit.table, commit, true, AppliedBy::DatabaseCommit);
        }
        EXPECT_EQ(by_commit.table.counters().row_count, by_table.table.counters().row_count);
        EXPECT_EQ(by_commit.table.changes().tombstones.cardinality(), by_table.table.changes().tombstones.cardinality());
        EXPECT_EQ(live_ids(by_commit.table, epoch), live_ids(by_table.table, epoch));
        for (const int64_t key : {5, 7, 9}) {
            const KeyBytes bytes = value_key_bytes(Value::int64(key));
            EXPECT_EQ(by_commit.table.keys().primary_key_index.lookup(bytes),
                      by_table.table.keys().primary_key_index.lookup(bytes));
        }
        EXPECT_EQ(by_table.table.changes().written_columns, (std::set<uint16_t>{1, 2}));
        EXPECT_TRUE(by_commit.table.changes().written_columns.empty());
    }
}

TEST(CommitApplyTest, ReservoirKeepsAtMostItsCapacity) {
    TableFixture f(false);
    std::vector<AppliedRow> rows;
    for (uint64_t id = 1; id <= kReservoirCapacity + 500; ++id) rows.push_back(keyed(id, 1, 0));
    apply_write_set(f.table, std::move(rows), false);
    EXPECT_EQ(f.table.mutable_changes(table_internal).sample.reservoir().row_ids.size(), kReservoirCapacity);
    EXPECT_EQ(f.table.mutable_changes(table_internal).sample.reservoir().seen, kReservoirCapacity + 500);
    EXPECT_NE(f.table.mutable_changes(table_internal).sample.reservoir().rng_state, kReservoirSeed);
    // Some later row replaced an early one.
    EXPECT_TRUE(std::any_of(f.table.mutable_changes(table_internal).sample.reservoir().row_ids.begin(), f.table.mutable_changes(table_internal).sample.reservoir().row_ids.end(),
                            [](uint64_t id) { return id > kReservoirCapacity; }));
}

TEST(CommitApplyTest, DeletionByIdKeepsTheDeletedRowAndCountsOnlyRowsThatLived) {
    TableFixture f(true);
    f.in_new_run({{1, 1, 10}});
    f.in_memtable({{2, 1, 20}});
    f.table.mutable_counters(table_internal).row_count = 2;

    ASSERT_TRUE(apply_deletion(f.table, 1, 2, std::nullopt));
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
    auto kept = f.table.mutable_keys(table_internal).deleted_by_key.find(value_key_bytes(Value::int64(1)));
    ASSERT_NE(kept, f.table.mutable_keys(table_internal).deleted_by_key.end());
    EXPECT_EQ(value_of(kept->second), 10);

    // An id no row holds: a tombstone, but no live row less.
    ASSERT_TRUE(apply_deletion(f.table, 9, 3, std::nullopt));
    EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
    auto rows = fetch_rows_now(f.table, {1, 2, 9}, SnapshotStamp{{}, 3});
    ASSERT_TRUE(rows) << describe(rows.error());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().row_id.value, 2u);
    // Readers before the deletion still see the row.
    auto before = fetch_rows_now(f.table, {1}, SnapshotStamp{{}, 1});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size(), 1u);
}

// A row whose newest version is already a deletion marker, in the memtable
// over a run's row or over its own earlier version, is not deleted twice:
// no live row less, and the row kept from its first deletion stays.
TEST(CommitApplyTest, ADeletedRowDeletedAgainCountsNothing) {
    struct Case {
        const char* name;
        bool in_run;
    };
    for (const Case c : {Case{"a run's row", true}, Case{"a memtable row", false}}) {
        SCOPED_TRACE(c.name);
        TableFixture f(true);
        if (c.in_run) {
            f.in_new_run({{1, 1, 10}});
        } else {
            f.in_memtable({{1, 1, 10}});
        }
        f.in_memtable({{2, 1, 20}});
        f.table.mutable_counters(table_internal).row_count = 2;

        ASSERT_TRUE(apply_deletion(f.table, 1, 2, std::nullopt));
        ASSERT_TRUE(apply_deletion(f.table, 1, 3, std::nullopt));
        EXPECT_EQ(f.table.mutable_counters(table_internal).row_count, 1u);
        auto kept = f.table.mutable_keys(table_internal).deleted_by_key.find(value_key_bytes(Value::int64(1)));
        ASSERT_NE(kept, f.table.mutable_keys(table_internal).deleted_by_key.end());
        EXPECT_EQ(value_of(kept->second), 10);
        auto rows = fetch_rows_now(f.table, {1, 2}, SnapshotStamp{{}, 3});
        ASSERT_TRUE(rows) << describe(rows.error());
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().row_id.value, 2u);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
