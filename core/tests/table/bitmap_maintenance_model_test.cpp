// Bitmap conditions answered from the table's own bitmap indexes, against a
// brute-force model: random inserts (a key taken over moves), same-id
// upserts, deletions, flushes and reopens of the table directory, row ids
// straddling 2^32, on a plain table and on a keyed one whose indexed column
// is encrypted (its postings are filed under equality tokens).

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/table_storage_support.h"

namespace rerazuder::core::testing {
namespace {

using Q = QueryCondition;

constexpr uint16_t kKey = 1, kTag = 2, kNum = 3;
// Ids are handed out upwards from here, so the sixth insert gets 2^32 - 1 and the seventh gets
// 2^32 itself.
constexpr uint64_t kFirstRowId = (uint64_t{1} << 32) - 6;

// The time part grows with the epoch, so ordering versions by timestamp or by epoch gives the same
// result.
SnapshotStamp stamp(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

Schema model_schema(bool encrypted) {
    auto column = [](uint16_t id, const char* name, TypeKind kind, uint32_t flags) {
        ColumnDef def;
        def.id = id;
        def.name = name;
        def.ty = TypeId(kind);
        def.flags.bits = flags;
        return def;
    };
    Schema schema;
    schema.schema_id = 2;
    schema.columns = {column(kKey, "k", TypeKind::Int64, ColumnFlags::kPrimaryKey),
                      column(kTag, "tag", TypeKind::Bytes, ColumnFlags::kNullable | (encrypted ? kColumnFlagEncrypted : 0)),
                      column(kNum, "num", TypeKind::Int64, ColumnFlags::kNullable)};
    // Both columns get a bitmap index, but only the tag can be encrypted, so the encrypted table
    // keeps one index of tokens beside one of plain keys.
    schema.indexes = {IndexDef{"bt", kTag, IndexKind::Bitmap, std::nullopt, {}},
                      IndexDef{"bn", kNum, IndexKind::Bitmap, std::nullopt, {}}};
    return schema;
}

std::vector<uint8_t> random_tag(std::mt19937_64& rng) {
    // Zero to two letters out of a, b and c make just 13 possible tags, so random conditions often
    // meet stored rows. About a third of the tags are empty and share their key with Null.
    std::vector<uint8_t> out(rng() % 3);
    for (auto& b : out) b = static_cast<uint8_t>('a' + rng() % 3);
    return out;
}

// Every row carries both indexed cells (a run stores a missing cell as Null,
// so only Null is modelled).
ColumnMap random_cells(std::mt19937_64& rng, int64_t key) {
    ColumnMap cells;
    cells[kKey] = Value::int64(key);
    cells[kTag] = rng() % 4 == 0 ? Value::null() : Value::bytes(random_tag(rng));
    cells[kNum] = rng() % 4 == 0 ? Value::null() : Value::int64(static_cast<int64_t>(rng() % 4));
    return cells;
}

// What an equality condition on the column means for one visible row: a
// Null cell and an empty Bytes value share the empty key.
bool key_matches(const ColumnMap& cells, uint16_t column, const KeyBytes& key) {
    auto cell = cells.find(column);
    return cell != cells.end() && value_key_bytes(cell->second) == key;
}

// Handles the three kinds of condition that random_condition makes. Any other kind would make
// std::get throw, so a new kind there needs a branch here.
bool holds(const QueryCondition& condition, const ColumnMap& cells) {
    if (const auto* eq = std::get_if<Q::BitmapEq>(&condition.condition)) {
        return key_matches(cells, eq->column_id, eq->value);
    }
    if (const auto* in = std::get_if<Q::BitmapIn>(&condition.condition)) {
        return std::any_of(in->values.begin(), in->values.end(),
                           [&](const KeyBytes& key) { return key_matches(cells, in->column_id, key); });
    }
    const auto& prefix = std::get<Q::BytesPrefix>(condition.condition);
    auto cell = cells.find(prefix.column_id);
    if (cell == cells.end()) return false;
    const KeyBytes key = value_key_bytes(cell->second);
    // The length is compared first because this form of std::equal would read past the end of a
    // key shorter than the prefix. An empty prefix matches every row that has the cell, Null
    // included.
    return key.size() >= prefix.prefix.size() && std::equal(prefix.prefix.begin(), prefix.prefix.end(), key.begin());
}

QueryCondition random_condition(std::mt19937_64& rng, bool encrypted) {
    // An encrypted column is filed under equality tokens, which keep nothing of a value's leading
    // bytes, so the prefix condition is drawn for the plain table only.
    switch (rng() % (encrypted ? 4 : 5)) {
        case 0: return {Q::BitmapEq{kTag, random_tag(rng)}};
        // The empty key in the list also asks for the rows whose tag is Null or empty.
        case 1: return {Q::BitmapIn{kTag, {random_tag(rng), random_tag(rng), {}}}};
        // Stored numbers run from 0 to 3, so a draw of 4 asks for a value no row has and must give
        // an empty set.
        case 2: return {Q::BitmapEq{kNum, value_key_bytes(Value::int64(static_cast<int64_t>(rng() % 5)))}};
        case 3:
            return {Q::BitmapIn{kNum, {value_key_bytes(Value::int64(1)), value_key_bytes(Value::int64(3))}}};
        default: return {Q::BytesPrefix{kTag, random_tag(rng)}};
    }
}

class BitmapMaintenanceModelTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fresh(); }

    // Run once by SetUp and again for each seed, so the directory is emptied before a new table is
    // created in it. An ASSERT that fails in here ends this helper only, not the calling test.
    void fresh() {
        f.services->indexes = primary_key_index_maintenance();
        std::filesystem::remove_all(f.path());
        std::filesystem::create_directories(f.path());
        auto made = create_table_storage(model_schema(encrypted()), TableDirFixture::kTableId, f.context());
        ASSERT_TRUE(made) << describe(made.error());
        table = std::move(*made);
    }

    bool encrypted() const { return GetParam(); }

    // Rows go from the memtable to the mutable run and from there to a run on disk. Without the
    // first step, flush_mutable_run would miss what is still in the memtable.
    void flush(uint64_t epoch) {
        drain_memtable_to_mutable_run(table);
        auto flushed = flush_mutable_run(table, epoch);
        ASSERT_TRUE(flushed) << describe(flushed.error());
    }

    // The new table is mounted from the directory, so the rows have to be in a run and the
    // manifest written before it is loaded. References into the old table's state must not be used
    // after this.
    void reopen(uint64_t epoch) {
        flush(epoch);
        auto written = write_table_manifest(table, epoch);
        ASSERT_TRUE(written) << describe(written.error());
        auto mounted = load_table_dir(f.context());
        ASSERT_TRUE(mounted) << describe(mounted.error());
        table = std::move(*mounted);
    }

    TableDirFixture f{GetParam()};
    // Declared after f, so it is destroyed first, while the fixture whose context it was created
    // with still exists.
    TableEngine table;
};

TEST_P(BitmapMaintenanceModelTest, ConditionsAgreeWithBruteForceOverVisibleRows) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        fresh();
        // The added 1 gives the two variants different streams: seed 2 starts from 15838 for the
        // plain table and from 15839 for the encrypted one.
        std::mt19937_64 rng(seed * 7919 + (encrypted() ? 1 : 0));
        // The model: what a reader should see at the current epoch. Being ordered by row id, it
        // yields the expected ids already sorted.
        std::map<uint64_t, ColumnMap> visible;
        std::map<int64_t, uint64_t> owner;  // key -> live row id
        uint64_t next_id = kFirstRowId;
        int reopens = 0;
        for (uint64_t epoch = 1; epoch <= 90; ++epoch) {
            const types::HlcTimestamp ts = stamp(epoch).ts;
            // 0 to 3 insert, 4 to 7 upsert and 8 or 9 delete; with no visible row left, an insert
            // is forced.
            const uint64_t op = rng() % 10;
            if (op < 4 || visible.empty()) {
                const auto key = static_cast<int64_t>(rng() % 12);
                // The model drops the former holder of the key, but the table gets no deletion
                // call: it has to hide the old row by itself when the new one arrives with the
                // same key.
                if (auto taken = owner.find(key); taken != owner.end()) visible.erase(taken->second);
                const uint64_t id = next_id++;
                owner[key] = id;
                Row row;
                row.row_id = RowId{id};
                row.committed_epoch = epoch;
                row.columns = random_cells(rng, key);
                // Copied before the row is moved into the write set below.
                visible[id] = row.columns;
                // The id taken first, as a database commit's row preparation
                // takes it; every other such row is applied as that commit
                // applies it, sure no earlier version lies under the id.
                table.reserve_row_ids_below(id + 1);
                apply_write_set(table, {AppliedRow{std::move(row), ts}}, true,
                                id % 2 == 0 ? AppliedBy::DatabaseCommit : AppliedBy::Table);
            } else {
                auto it = visible.begin();
                std::advance(it, static_cast<long>(rng() % visible.size()));
                // Id and key are copied out because erasing the entry in the deletion branch
                // invalidates the iterator.
                const uint64_t id = it->first;
                const int64_t key = it->second.at(kKey).as_int64();
                if (op < 8) {  // upsert under the same id and key
                    Row row;
                    row.row_id = RowId{id};
                    row.committed_epoch = epoch;
                    row.columns = random_cells(rng, key);
                    it->second = row.columns;
                    apply_write_set(table, {AppliedRow{std::move(row), ts}}, true);
                } else {
                    visible.erase(it);
                    owner.erase(key);
                    ASSERT_TRUE(apply_deletion(table, id, epoch, ts));
                }
            }
            // Flush, reopen and freeze each come up once in 15 epochs on average, about six times
            // per seed. None of them changes the model, so answers must stay the same whichever
            // layer holds the rows.
            const uint64_t layer = rng() % 15;
            if (layer == 0) {
                flush(epoch);
            } else if (layer == 1) {
                reopen(epoch);
                ++reopens;
            } else if (layer == 2) {
                freeze_for_sharing(table);
            }
            for (int trial = 0; trial < 4; ++trial) {
                const QueryCondition condition = random_condition(rng, encrypted());
                auto set = condition_row_ids(table, condition, stamp(epoch), *table_index_probes(), 0);
                ASSERT_TRUE(set) << describe(set.error());
                std::vector<uint64_t> expected;
                for (const auto& [id, cells] : visible) {
                    if (holds(condition, cells)) expected.push_back(id);
                }
                EXPECT_EQ(std::move(*set).to_sorted_vec(), expected)
                    << "epoch " << epoch << " variant " << condition.condition.index();
            }
        }
        // Guards against a run that never mounted the table again. The generator is seeded with
        // fixed numbers, so the outcome does not vary from one execution to the next.
        EXPECT_GT(reopens, 0);
        // The encrypted column's postings are filed under 32-byte tokens only.
        ASSERT_EQ(table.mutable_files(table_internal).storage->column_keys.count(kTag), encrypted() ? 1u : 0u);
        for (const KeyBytes& key : bitmap_indexes(table.mutable_memory(table_internal).indexes).at(kTag).keys()) {
            if (encrypted()) EXPECT_EQ(key.size(), 32u);
        }
        // Six inserts are enough to bring next_id up to 2^32; with fewer, the ids would not have
        // reached the boundary.
        EXPECT_GE(next_id, uint64_t{1} << 32);
    }
}

// The index itself, not the visibility check, answers: postings of a
// replaced value are gone from the bitmap after a same-id upsert.
TEST_P(BitmapMaintenanceModelTest, AnUpsertUnderTheSameRowIdLeavesNoPostingForItsOldValue) {
    const uint64_t id = kFirstRowId + 5;  // 2^32 - 1
    // The value serves as the epoch too, so 8 is the later write. Flushing after 7 puts the old
    // version in a run, and the upsert has to remove a posting whose row is no longer in memory.
    for (const int64_t value : {7, 8}) {
        Row row;
        row.row_id = RowId{id};
        row.committed_epoch = static_cast<uint64_t>(value);
        row.columns = {{kKey, Value::int64(1)}, {kNum, Value::int64(value)}};
        apply_write_set(table, {AppliedRow{std::move(row), stamp(static_cast<uint64_t>(value)).ts}}, true);
        if (value == 7) flush(7);
    }
    // Points into the current table's indexes, so it is read only before the reopen below replaces
    // the table.
    const index::BitmapIndex& bitmap = bitmap_indexes(table.mutable_memory(table_internal).indexes).at(kNum);
    EXPECT_TRUE(bitmap.get(value_key_bytes(Value::int64(7))).is_empty());
    EXPECT_EQ(bitmap.get(value_key_bytes(Value::int64(8))).to_vector(), std::vector<uint64_t>{id});
    // A row id past 2^32 is indexed like any other, and survives a reopen.
    Row high;
    // This is exactly 2^32, the first id that does not fit in 32 bits.
    high.row_id = RowId{id + 1};
    high.committed_epoch = 9;
    high.columns = {{kKey, Value::int64(2)}, {kNum, Value::int64(8)}};
    apply_write_set(table, {AppliedRow{std::move(high), stamp(9).ts}}, true);
    reopen(9);
    auto set = condition_row_ids(table, {Q::BitmapEq{kNum, value_key_bytes(Value::int64(8))}}, stamp(9),
                                 *table_index_probes(), 0);
    ASSERT_TRUE(set) << describe(set.error());
    EXPECT_EQ(std::move(*set).to_sorted_vec(), (std::vector<uint64_t>{id, id + 1}));
}

// False runs the tests on the plain table and true on the encrypted one.
INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, BitmapMaintenanceModelTest, ::testing::Bool());

}  // namespace
}  // namespace rerazuder::core::testing
