// Point reads by primary key straight into columns (pk_columns, and
// open_cursor above it) against a brute-force model of every version
// written: random rounds of writes across the memtable's active tree, its
// frozen layers, the mutable run and runs written after the memtable (so a
// run can hold a row's newest version), updates and deletions among them,
// versions with and without commit timestamps, read at several read points.
// Whenever the columns answer they hold exactly the model's row; they answer
// every live key whose index entry is right while the mutable run is empty
// (rows in memory only at a read point with a timestamp), and decline
// otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/memtable/memtable.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/primary_key_lookup.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_reads.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

using Q = QueryCondition;

constexpr uint64_t kRows = 90;
// Key 7's index entry names row 8, which carries key 8.
constexpr uint64_t kMisplacedKey = 7;

// Per row id, per epoch: the value written then, none for a deletion.
// Epochs rise with every batch, so the newest version at a read point is
// the last one at or before it, wherever it was put.
using Model = std::map<uint64_t, std::map<uint64_t, std::optional<int64_t>>>;

std::optional<int64_t> expected_value(const Model& model, uint64_t id, uint64_t epoch) {
    auto row = model.find(id);
    if (row == model.end()) return std::nullopt;
    auto it = row->second.upper_bound(epoch);
    if (it == row->second.begin()) return std::nullopt;
    return std::prev(it)->second;
}

SnapshotStamp read_point(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

const std::vector<ProjectedColumn> kProjected = {{2, TypeId(TypeKind::Int64)}, {1, TypeId(TypeKind::Int64)}};

// The value column alone: the key is then proved from a cell no projected
// column reads.
const std::vector<ProjectedColumn> kValueOnly = {{2, TypeId(TypeKind::Int64)}};

// The value of a one-row answer in kValueOnly's order; none for an empty one.
std::optional<int64_t> only_value(const ColumnSet& columns) {
    EXPECT_EQ(columns.size(), 1u);
    if (columns.size() != 1 || columns[0].second.rows() == 0) return std::nullopt;
    EXPECT_EQ(columns[0].first, 2);
    EXPECT_EQ(columns[0].second.rows(), 1u);
    const auto value = columns[0].second.get(0);
    return value ? value->as_int64() : -1;
}

// The (key, value) of a one-row answer in kProjected's order; none for an
// empty one.
std::optional<std::pair<int64_t, int64_t>> only_row(const ColumnSet& columns) {
    EXPECT_EQ(columns.size(), 2u);
    if (columns.size() != 2 || columns[0].second.rows() == 0) return std::nullopt;
    EXPECT_EQ(columns[0].first, 2);
    EXPECT_EQ(columns[1].first, 1);
    EXPECT_EQ(columns[0].second.rows(), 1u);
    EXPECT_EQ(columns[1].second.rows(), 1u);
    const auto value = columns[0].second.get(0);
    const auto key = columns[1].second.get(0);
    if (!value || !key) return std::pair<int64_t, int64_t>{-1, -1};
    return std::pair(key->as_int64(), value->as_int64());
}

TEST(PrimaryKeyColumnsModel, EveryAnswerIsTheModelsRowWhereverItsVersionsLie) {
    std::mt19937_64 rng(380);
    uint64_t answered_from_memory = 0;
    for (int round = 0; round < 24; ++round) {
        TableFixture f(true);
        Model model;
        uint64_t epoch = 0;
        const bool stamped = round % 4 != 3;
        const bool use_mutable_run = round % 6 == 5;
        auto batch = [&](bool fresh_rows) {
            ++epoch;
            std::vector<V> versions;
            for (uint64_t id = 1; id <= kRows; ++id) {
                const bool exists = model.contains(id);
                if (fresh_rows ? (exists || rng() % 2 == 0) : (!exists || rng() % 3 != 0)) continue;
                std::optional<int64_t> value = static_cast<int64_t>(rng() % 1000);
                if (!fresh_rows && rng() % 4 == 0) value.reset();
                std::optional<types::HlcTimestamp> ts;
                if (stamped) ts = types::HlcTimestamp{epoch * 10, 0, 0};
                versions.push_back({id, epoch, value, ts});
                model[id][epoch] = value;
            }
            return versions;
        };
        // Some tables start in a run, some in the memtable alone.
        if (round % 3 != 0) {
            f.in_new_run(batch(true), epoch);
        } else {
            f.in_memtable(batch(true));
        }
        for (int step = 0; step < 6; ++step) {
            switch (rng() % 4) {
                case 0: f.in_memtable(batch(rng() % 2 == 0)); break;
                case 1: freeze_for_sharing(f.table); break;
                // A run written after the memtable's versions holds newer ones.
                case 2: f.in_new_run(batch(false), epoch); break;
                default: f.in_memtable(batch(false)); break;
            }
        }
        if (use_mutable_run) f.in_mutable_run(batch(false));
        for (uint64_t id = 1; id <= kRows; ++id) {
            f.table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(id))), id);
        }
        f.table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(kMisplacedKey))), kMisplacedKey + 1);
        const bool in_memory = in_memory_version_count(f.table) != 0;
        const bool mutable_run_empty = mutable_run_len(f.table.memory().mutable_run) == 0;
        const ColumnDef* key_column = f.table.schema().primary_key_column();
        ASSERT_NE(key_column, nullptr);
        auto resolver = table_condition_resolver();
        for (uint64_t at : std::set<uint64_t>{epoch, epoch / 2 + 1, 1}) {
            const SnapshotStamp point = read_point(at);
            for (uint64_t id = 0; id <= kRows + 1; ++id) {
                SCOPED_TRACE(::testing::Message() << "round " << round << " key " << id << " at " << at);
                const std::optional<int64_t> value = expected_value(model, id, at);
                std::optional<std::pair<int64_t, int64_t>> expected;
                if (value) expected = std::pair(static_cast<int64_t>(id), *value);
                const KeyBytes key = value_key_bytes(Value::int64(static_cast<int64_t>(id)));

                const std::optional<ColumnSet> direct = pk_columns(f.table, *key_column, key, kProjected, point);
                if (direct) {
                    EXPECT_EQ(only_row(*direct), expected);
                }
                const bool answerable = expected && id != kMisplacedKey && (!in_memory || mutable_run_empty);
                EXPECT_EQ(direct.has_value(), answerable);
                // Without the key projected the same rows answer, and the
                // misplaced entry is still refused.
                const std::optional<ColumnSet> value_only = pk_columns(f.table, *key_column, key, kValueOnly, point);
                if (value_only) {
                    EXPECT_EQ(only_value(*value_only), value);
                }
                EXPECT_EQ(value_only.has_value(), answerable);
                if (direct && in_memory) ++answered_from_memory;
                // Without a timestamp the runs are read by epochs alone; rows
                // in memory are left to the copying lookup.
                const std::optional<ColumnSet> by_epoch =
                    pk_columns(f.table, *key_column, key, kProjected, SnapshotStamp{{}, at});
                if (by_epoch) {
                    EXPECT_EQ(only_row(*by_epoch), expected);
                }
                EXPECT_EQ(by_epoch.has_value(), answerable && !in_memory);

                auto read = open_cursor(f.table, *resolver, {Q{Q::Pk{key}}}, std::vector<uint16_t>{2, 1}, point);
                ASSERT_TRUE(read) << describe(read.error());
                ASSERT_TRUE(*read);
                EXPECT_EQ(only_row(**read), expected);
            }
        }
    }
    // The rows in memory were read in place, not only declined.
    EXPECT_GT(answered_from_memory, kRows);
}

// A run of pages large enough that the first read after it opens keeps
// only its row of each page: that read, and reads of rows before and past
// it and on other pages afterwards, each answer the row written, as they
// do from a run whose pages are all kept whole.
TEST(PrimaryKeyColumnsModel, TheFirstReadOfALargeRunAnswersItsRowAndSoDoTheReadsAfterIt) {
    constexpr uint64_t kLarge = 70000;
    const auto value_of_id = [](uint64_t id) { return static_cast<int64_t>(id * 7 + 3); };
    for (const uint64_t first : {uint64_t{40001}, uint64_t{1}, uint64_t{65536}, kLarge}) {
        SCOPED_TRACE(::testing::Message() << "first read of key " << first);
        TableFixture f(true);
        std::vector<V> versions;
        for (uint64_t id = 1; id <= kLarge; ++id) {
            // Epochs and timestamps vary within a page, so their pages are read.
            const uint64_t epoch = 1 + id % 3;
            versions.push_back({id, epoch, value_of_id(id), types::HlcTimestamp{epoch * 10, id % 2, 0}});
        }
        f.in_new_run(versions, 4);
        for (uint64_t id = 1; id <= kLarge; ++id) {
            f.table.place_primary_key(value_key_bytes(Value::int64(static_cast<int64_t>(id))), id);
        }
        const ColumnDef* key_column = f.table.schema().primary_key_column();
        ASSERT_NE(key_column, nullptr);
        const SnapshotStamp point = read_point(9);
        for (const uint64_t id : {first, first - 1, first + 1, uint64_t{1}, uint64_t{30000}, kLarge}) {
            if (id == 0 || id > kLarge) continue;
            SCOPED_TRACE(::testing::Message() << "key " << id);
            const KeyBytes key = value_key_bytes(Value::int64(static_cast<int64_t>(id)));
            // The value alone first, so that the run's first read is one
            // that does not project the key it proves.
            const std::optional<ColumnSet> value_only = pk_columns(f.table, *key_column, key, kValueOnly, point);
            ASSERT_TRUE(value_only);
            EXPECT_EQ(only_value(*value_only), value_of_id(id));
            const std::optional<ColumnSet> direct = pk_columns(f.table, *key_column, key, kProjected, point);
            ASSERT_TRUE(direct);
            EXPECT_EQ(only_row(*direct), std::pair(static_cast<int64_t>(id), value_of_id(id)));
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
