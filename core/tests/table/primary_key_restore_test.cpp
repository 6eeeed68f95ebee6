// The primary-key index an open restores from the table's global index file
// against one built from the table's rows, through the database's own
// writes, checkpoints, compactions and reopens: keys loaded in order, out of
// order, with gaps, negative, after deletes and updates of keys and values,
// over several runs. After each reopen the restored index must answer every
// key as the rebuilt one does and as the rows say, and so must the commits,
// checkpoints and compactions made on top of it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/upserts.h"
#include "core/src/commit/write_staging.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/primary_key_lookup.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/codec.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint16_t kKey = 1;
constexpr uint16_t kValue = 2;

Schema keyed_schema() {
    Schema schema;
    schema.schema_id = 1;
    ColumnDef key;
    key.id = kKey;
    key.name = "k";
    key.ty = TypeId(TypeKind::Int64);
    key.flags.bits = ColumnFlags::kPrimaryKey;
    ColumnDef value;
    value.id = kValue;
    value.name = "v";
    value.ty = TypeId(TypeKind::Int64);
    value.flags.bits = ColumnFlags::kNullable;
    schema.columns = {key, value};
    return schema;
}

KeyBytes key_of(int64_t k) { return value_key_bytes(Value::int64(k)); }

// A database of one keyed table "t" and what its rows should be, k -> v.
class KeyedTable {
public:
    KeyedTable() {
        auto created = create_database_at(path(), RootAccess{});
        EXPECT_TRUE(created) << created.error().message();
        if (!created) return;
        database_ = std::move(*created);
        auto table = create_table(*database_, "t", LiveTable{}, keyed_schema());
        EXPECT_TRUE(table) << table.error().message();
    }
    ~KeyedTable() {
        if (database_) (void)close_database(database_);
    }

    std::string path() const { return dir_.path() + "/db"; }
    const std::map<int64_t, int64_t>& model() const { return model_; }

    // The rows (k, v) in one commit, in the order given.
    void put(const std::vector<std::pair<int64_t, int64_t>>& rows) {
        CoreTransaction txn = begin_default_transaction(database_);
        std::vector<std::vector<Cell>> batch;
        for (const auto& [k, v] : rows) batch.push_back({Cell{kKey, Value::int64(k)}, Cell{kValue, Value::int64(v)}});
        ASSERT_TRUE(stage_inserts(txn, "t", std::move(batch)));
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed) << committed.error().message();
        for (const auto& [k, v] : rows) model_[k] = v;
    }
    void put_keys(const std::vector<int64_t>& keys) {
        std::vector<std::pair<int64_t, int64_t>> rows;
        // A value of its own a key, wrapping at the range's extremes as
        // unsigned arithmetic does (a signed overflow would be undefined).
        for (const int64_t k : keys) rows.emplace_back(k, static_cast<int64_t>(3 * static_cast<uint64_t>(k) + 1));
        put(rows);
    }

    // The rows of `keys` deleted in one commit.
    void remove(const std::vector<int64_t>& keys) {
        CoreTransaction txn = begin_default_transaction(database_);
        std::vector<uint64_t> row_ids;
        for (const int64_t k : keys) row_ids.push_back(row_of(k));
        ASSERT_TRUE(stage_delete_rows(txn, "t", row_ids));
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed) << committed.error().message();
        for (const int64_t k : keys) model_.erase(k);
    }

    // The row of key `from` updated to key `to` (or its value to `value`).
    void update(int64_t from, std::optional<int64_t> to, std::optional<int64_t> value) {
        CoreTransaction txn = begin_default_transaction(database_);
        RowUpdate change{row_of(from), {}};
        if (to) change.cells.push_back(Cell{kKey, Value::int64(*to)});
        if (value) change.cells.push_back(Cell{kValue, Value::int64(*value)});
        ASSERT_TRUE(stage_row_updates(txn, "t", {change}));
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed) << committed.error().message();
        const int64_t v = value.value_or(model_.at(from));
        model_.erase(from);
        model_[to.value_or(from)] = v;
    }

    void checkpoint() {
        auto done = checkpoint_table(*database_, "t");
        ASSERT_TRUE(done) << done.error().message();
    }
    void compact() {
        auto done = compact_table(*database_, "t");
        ASSERT_TRUE(done) << done.error().message();
    }
    void reopen() {
        ASSERT_TRUE(close_database(database_));
        auto opened = open_database_at(path(), RootAccess{});
        ASSERT_TRUE(opened) << opened.error().message();
        database_ = std::move(*opened);
    }

    std::shared_ptr<const TableEngine> engine() const {
        auto handle = table_handle(*database_, "t");
        EXPECT_TRUE(handle) << handle.error().message();
        return lock_table(*handle).share();
    }

    // Whether an insert-if-missing of `k` would insert, staged and dropped.
    bool upsert_would_insert(int64_t k) const {
        CoreTransaction txn = begin_default_transaction(database_);
        auto staged = stage_upsert(txn, "t", {Cell{kKey, Value::int64(k)}, Cell{kValue, Value::int64(0)}}, std::nullopt);
        EXPECT_TRUE(staged) << staged.error().message();
        release_transaction(txn);
        return staged && staged->outcome == UpsertOutcome::Inserted;
    }

    // Every answer about the keys of `probes` (and the model's own): the
    // index as it stands against one rebuilt from the rows, the point reads
    // and inserts-if-missing against the model, and the visible rows.
    void expect_answers(std::vector<int64_t> probes) const {
        const std::shared_ptr<const TableEngine> table = engine();
        TableEngine rebuilt = *table;
        ASSERT_TRUE(rebuild_primary_key_index(rebuilt));
        const PrimaryKeyIndex& index = table->keys().primary_key_index;
        const PrimaryKeyIndex& from_rows = rebuilt.keys().primary_key_index;
        // Every key of the rows with its row. An entry beyond them is a key
        // its row no longer carries (an update of a key leaves it, and a
        // checkpoint writes it): the reads below must pass it over.
        for (const auto& [key, row_id] : from_rows.entries()) ASSERT_EQ(index.lookup(key), row_id);
        for (const auto& [key, row_id] : index.entries()) {
            probes.push_back(static_cast<int64_t>(platform::load_be<uint64_t>(key)));
        }
        for (const auto& [k, v] : model_) {
            // Its neighbours, wrapping at the range's ends.
            const auto step = [k](uint64_t by) { return static_cast<int64_t>(static_cast<uint64_t>(k) + by); };
            for (const int64_t near : {step(UINT64_MAX), k, step(1)}) probes.push_back(near);
        }
        const ColumnDef& key_column = *table->schema().primary_key_column();
        for (const int64_t k : probes) {
            SCOPED_TRACE(k);
            const KeyBytes key = key_of(k);
            if (from_rows.lookup(key)) ASSERT_EQ(index.lookup(key), from_rows.lookup(key));
            const auto expected = model_.find(k);
            auto read = pk_lookup(*table, key_column, key, kLatestStamp, 0);
            ASSERT_TRUE(read) << read.error().message();
            ASSERT_EQ(read->rows.cardinality(), expected == model_.end() ? 0u : 1u);
            if (expected != model_.end()) {
                ASSERT_EQ(read->fallback, std::nullopt) << "the index did not answer";
                ASSERT_TRUE(read->version);
                ASSERT_EQ(read->version->row.columns.at(kValue), Value::int64(expected->second));
            }
            ASSERT_EQ(upsert_would_insert(k), expected == model_.end());
        }
        auto rows = collect_visible_rows_now(*table, kLatestStamp);
        ASSERT_TRUE(rows) << rows.error().message();
        std::map<int64_t, int64_t> seen;
        for (const Row& row : *rows) seen[row.columns.at(kKey).as_int64()] = row.columns.at(kValue).as_int64();
        ASSERT_EQ(seen, model_);
    }

    // Whether the index is the one layer a trusted file restores, held as
    // stretches.
    bool restored_as_stretches() const {
        const PrimaryKeyIndex& index = engine()->keys().primary_key_index;
        return !index.has_unfrozen_writes() && index.frozen_layer_count() == 1 &&
               index.frozen_layers()->front()->holds_stretches();
    }

private:
    uint64_t row_of(int64_t k) const {
        const std::optional<uint64_t> row = engine()->keys().primary_key_index.lookup(key_of(k));
        EXPECT_TRUE(row) << "no row for key " << k;
        return row.value_or(0);
    }

    ScratchDir dir_;
    std::shared_ptr<Database> database_;
    std::map<int64_t, int64_t> model_;
};

std::vector<int64_t> keys_from(int64_t first, int64_t count, int64_t step = 1) {
    std::vector<int64_t> keys;
    for (int64_t i = 0; i < count; ++i) keys.push_back(first + i * step);
    return keys;
}

TEST(PrimaryKeyRestore, ARestoredIndexAnswersAsOneBuiltFromTheRows) {
    constexpr int64_t kLargest = INT64_MAX;
    constexpr int64_t kSmallest = INT64_MIN;
    struct Case {
        const char* name;
        std::function<void(KeyedTable&)> load;
        bool stretched;  // how the reopen holds the restored keys
    };
    const std::vector<Case> cases = {
        {"keys loaded in order", [](KeyedTable& t) { t.put_keys(keys_from(1, 500)); }, true},
        {"keys in order over several runs",
         [](KeyedTable& t) {
             for (int64_t first = 1; first <= 400; first += 100) {
                 t.put_keys(keys_from(first, 100));
                 t.checkpoint();
             }
         },
         true},
        {"keys in descending commits",
         [](KeyedTable& t) {
             for (int64_t first = 301; first >= 1; first -= 100) t.put_keys(keys_from(first, 100));
         },
         true},
        {"keys out of order in one commit",
         [](KeyedTable& t) {
             std::vector<int64_t> keys = keys_from(1, 300);
             std::shuffle(keys.begin(), keys.end(), std::mt19937_64(9));
             t.put_keys(keys);
         },
         false},
        {"gaps between stretches of keys",
         [](KeyedTable& t) {
             for (int64_t s = 0; s < 5; ++s) t.put_keys(keys_from(1000 * s, 60));
         },
         true},
        {"sparse keys", [](KeyedTable& t) { t.put_keys(keys_from(-9000, 700, 13)); }, false},
        {"negative keys and on past zero", [](KeyedTable& t) { t.put_keys(keys_from(-200, 400)); }, true},
        {"the extremes of the key range",
         [=](KeyedTable& t) {
             t.put_keys(keys_from(kSmallest, 20));
             t.put_keys(keys_from(kLargest - 19, 20));
             t.put_keys({0, -1});
         },
         true},
        {"deletes inside a stretch and at its ends",
         [](KeyedTable& t) {
             t.put_keys(keys_from(1, 300));
             t.checkpoint();
             t.remove({1, 150, 151, 300});
         },
         true},
        {"updates of keys and values",
         [](KeyedTable& t) {
             t.put_keys(keys_from(1, 300));
             t.checkpoint();
             t.update(100, 5000, std::nullopt);
             t.update(200, -7, 11);
             t.update(250, std::nullopt, 99);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedTable t;
        c.load(t);
        t.checkpoint();
        const std::vector<int64_t> probes = {kSmallest, kSmallest + 1, -1, 0, 1, 5000, kLargest - 1, kLargest};
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));
        const std::map<int64_t, int64_t> loaded = t.model();

        t.reopen();
        EXPECT_EQ(t.restored_as_stretches(), c.stretched);
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));

        // Commits on top of the restored index: a key in a gap, keys past
        // both ends, a key deleted from the middle, a key and a value
        // updated, a deleted key written again.
        const int64_t first = loaded.begin()->first;
        const int64_t last = loaded.rbegin()->first;
        const int64_t middle = std::next(loaded.begin(), static_cast<std::ptrdiff_t>(loaded.size() / 2))->first;
        std::vector<int64_t> fresh;
        if (first > kSmallest) fresh.push_back(first - 1);
        if (last < kLargest) fresh.push_back(last + 1);
        if (!t.model().contains(middle + 1)) fresh.push_back(middle + 1);
        t.put_keys(fresh);
        t.remove({middle});
        const int64_t moved = std::next(loaded.begin())->first;
        if (!t.model().contains(kLargest - 100)) t.update(moved, kLargest - 100, std::nullopt);
        t.update(loaded.rbegin()->first, std::nullopt, -5);
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));
        t.put({{middle, 12345}});
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));

        // A checkpoint after the open, a reopen, a compaction, a reopen.
        t.checkpoint();
        t.reopen();
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));
        t.compact();
        t.checkpoint();
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));
        t.reopen();
        ASSERT_NO_FATAL_FAILURE(t.expect_answers(probes));
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
