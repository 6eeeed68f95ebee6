#include "core/src/recovery/counter_reconciliation.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/manifest/manifest_files.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core::testing {
namespace {

constexpr int64_t kNeverExpires = std::numeric_limits<int64_t>::max();
// Column 2 holds a row's TTL timestamp: 0 expired long ago.
constexpr TtlPolicy kTtlOnValue{2, 1};

AutoIncrement counter(AutoIncState state, int64_t next) { return AutoIncrement{state, 1, next}; }

// A table whose column 1 (holding each row's id) may be its AUTO_INCREMENT
// column, with `rows` in its memtable as a replay leaves them and counters as
// its manifest gave them.
std::unique_ptr<TableFixture> table_with(const AutoIncrement& auto_increment, uint64_t row_count,
                                         const std::vector<V>& rows, std::optional<TtlPolicy> ttl = std::nullopt,
                                         uint64_t table_id = 9) {
    auto f = std::make_unique<TableFixture>();
    Schema schema = f->table.schema();
    if (auto_increment.state != AutoIncState::Absent) schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    f->table = testing::detached_table(table_directory_path(f->table), table_id, f->table.name(), std::move(schema));
    f->table.set_auto_increment(auto_increment);
    f->table.set_live_row_count(row_count);
    f->table.set_ttl(ttl);
    f->in_memtable(rows);
    return f;
}

TEST(CounterReconciliationTest, RecomputesTheCountersTheCommitPathKeeps) {
    struct Case {
        const char* label;
        AutoIncrement engine_counter;
        uint64_t engine_rows;
        std::vector<V> rows;
        std::optional<TtlPolicy> ttl;
        uint64_t row_count;
        AutoIncrement counter;
        bool changed;
    };
    const Case cases[] = {
        {"established and matching", counter(AutoIncState::Seeded, 3), 2, {{1, 1, 5}, {2, 1, 6}}, std::nullopt, 2,
         counter(AutoIncState::Seeded, 3), false},
        {"never established, values agreeing", counter(AutoIncState::Unseeded, 3), 2, {{1, 1, 5}, {2, 1, 6}},
         std::nullopt, 2, counter(AutoIncState::Seeded, 3), true},
        {"empty with next value 0", counter(AutoIncState::Unseeded, 0), 0, {}, std::nullopt, 0,
         counter(AutoIncState::Seeded, 1), true},
        {"next value above every stored one", counter(AutoIncState::Seeded, 10), 2, {{1, 1, 5}, {2, 1, 6}},
         std::nullopt, 2, counter(AutoIncState::Seeded, 10), false},
        {"next value behind the stored ones", counter(AutoIncState::Seeded, 1), 2, {{1, 1, 5}, {7, 1, 6}},
         std::nullopt, 2, counter(AutoIncState::Seeded, 8), true},
        {"no column, row count behind", AutoIncrement{}, 1, {{1, 1, 5}, {2, 1, 6}, {3, 1, 7}}, std::nullopt, 3,
         AutoIncrement{}, true},
        {"no column, matching", AutoIncrement{}, 2, {{1, 1, 5}, {2, 1, 6}}, std::nullopt, 2, AutoIncrement{}, false},
        {"a deleted row", AutoIncrement{}, 1, {{1, 1, 5}, {1, 2, std::nullopt}, {2, 1, 6}}, std::nullopt, 1,
         AutoIncrement{}, false},
        // Expiry hides a row from reads; the row is still stored and counted.
        {"an expired row under TTL", counter(AutoIncState::Seeded, 3), 2, {{1, 1, 0}, {2, 1, kNeverExpires}},
         kTtlOnValue, 2, counter(AutoIncState::Seeded, 3), false},
    };
    for (const Case& c : cases) {
        auto f = table_with(c.engine_counter, c.engine_rows, c.rows, c.ttl);
        auto recomputed = recompute_table_counters(f->table);
        ASSERT_TRUE(recomputed.has_value()) << c.label << ": " << describe(recomputed.error());
        EXPECT_EQ(recomputed->row_count, c.row_count) << c.label;
        EXPECT_EQ(recomputed->auto_increment.state, c.counter.state) << c.label;
        EXPECT_EQ(recomputed->auto_increment.next, c.counter.next) << c.label;
        EXPECT_EQ(recomputed->changed, c.changed) << c.label;
    }
}

TEST(CounterReconciliationTest, AStoredValueAtTheLimitExhaustsTheCounter) {
    auto f = table_with(counter(AutoIncState::Seeded, 1), 1, {});
    RowVersion version;
    version.row.row_id = RowId{1};
    version.row.committed_epoch = 1;
    version.row.columns[1] = Value::int64(std::numeric_limits<int64_t>::max());
    f->table.place_in_memtable(std::move(version));
    auto recomputed = recompute_table_counters(f->table);
    ASSERT_FALSE(recomputed.has_value());
    EXPECT_TRUE(recomputed.error().is(ErrorKind::Full));
    EXPECT_EQ(recomputed.error().message(), "table is full: AUTO_INCREMENT namespace exhausted");
}

// Mounted tables whose manifests were last written at epoch 1.
class ReconcileFixture : public ::testing::Test {
protected:
    void mount(std::unique_ptr<TableFixture> f) {
        const uint64_t table_id = f->table.table_id();
        ASSERT_TRUE(write_table_manifest(f->table, 1).has_value());
        dirs_.push_back(table_directory_path(f->table));
        tables.mount(table_id, share_table_engine(std::move(f->table)));
        fixtures_.push_back(std::move(f));
    }
    // The epoch of the manifest on disk: the epoch it was last written at.
    Manifest manifest(std::size_t mounted) const {
        auto loaded = testing::load_manifest_at(dirs_.at(mounted), std::nullopt);
        EXPECT_TRUE(loaded.has_value());
        return loaded.value_or(Manifest{});
    }
    const TableEngine& engine(uint64_t table_id) const { return *tables.find(table_id)->cell->state; }

    MountedTables tables;

private:
    std::vector<std::unique_ptr<TableFixture>> fixtures_;
    std::vector<std::string> dirs_;
};

TEST_F(ReconcileFixture, AfterAReplayTheManifestIsWrittenOnceAndThenLeftAlone) {
    // Table 5 holds TTL rows, one long expired; a replay put three rows in
    // its memtable beyond the manifest's count and left its counter
    // unestablished. Table 2 already agrees with its rows.
    mount(table_with(counter(AutoIncState::Unseeded, 0), 0,
                     {{1, 1, 0}, {2, 1, kNeverExpires}, {3, 1, kNeverExpires}}, kTtlOnValue, 5));
    mount(table_with(AutoIncrement{}, 1, {{1, 1, 5}}, std::nullopt, 2));

    ASSERT_TRUE(reconcile_table_counters(tables, 7).has_value());
    EXPECT_EQ(manifest(0).current_epoch, 7u);
    EXPECT_EQ(manifest(0).row_count, 3u);
    EXPECT_EQ(manifest(0).next_auto_increment, 4u);
    EXPECT_EQ(engine(5).counters().row_count, 3u);
    EXPECT_EQ(engine(5).keys().auto_increment.state, AutoIncState::Seeded);
    EXPECT_EQ(engine(5).keys().auto_increment.next, 4);
    EXPECT_EQ(manifest(1).current_epoch, 1u);
    EXPECT_EQ(engine(2).keys().auto_increment.state, AutoIncState::Absent);

    // The next reconciliation finds nothing to mend, expired rows and all.
    ASSERT_TRUE(reconcile_table_counters(tables, 8).has_value());
    EXPECT_EQ(manifest(0).current_epoch, 7u);
    EXPECT_EQ(manifest(1).current_epoch, 1u);
}

// An open names the tables nothing was replayed into: their manifests stand,
// but a counter never established is still seeded from the rows.
TEST_F(ReconcileFixture, ATrustedTableIsLeftAloneUnlessItsCounterIsUnestablished) {
    mount(table_with(counter(AutoIncState::Unseeded, 0), 0, {{1, 1, 4}, {2, 1, 9}}, std::nullopt, 5));
    mount(table_with(AutoIncrement{}, 1, {{1, 1, 5}, {2, 1, 6}}, std::nullopt, 2));
    mount(table_with(AutoIncrement{}, 1, {{1, 1, 5}, {2, 1, 6}}, std::nullopt, 3));
    const std::set<uint64_t> trusted{5, 2};
    ASSERT_TRUE(reconcile_table_counters(tables, 7, &trusted).has_value());
    EXPECT_EQ(manifest(0).current_epoch, 7u);
    EXPECT_EQ(engine(5).keys().auto_increment.state, AutoIncState::Seeded);
    EXPECT_EQ(engine(5).keys().auto_increment.next, 3);
    EXPECT_EQ(manifest(1).current_epoch, 1u);
    EXPECT_EQ(engine(2).counters().row_count, 1u);
    // Table 3 was replayed into: recounted.
    EXPECT_EQ(manifest(2).current_epoch, 7u);
    EXPECT_EQ(engine(3).counters().row_count, 2u);
}

TEST_F(ReconcileFixture, AFailedRecountChangesNoTable) {
    mount(table_with(AutoIncrement{}, 0, {{1, 1, 5}}, std::nullopt, 1));
    auto exhausted = table_with(counter(AutoIncState::Seeded, 1), 0, {}, std::nullopt, 2);
    RowVersion version;
    version.row.row_id = RowId{1};
    version.row.committed_epoch = 1;
    version.row.columns[1] = Value::int64(std::numeric_limits<int64_t>::max());
    exhausted->table.place_in_memtable(std::move(version));
    mount(std::move(exhausted));

    auto reconciled = reconcile_table_counters(tables, 7);
    ASSERT_FALSE(reconciled.has_value());
    EXPECT_TRUE(reconciled.error().is(ErrorKind::Full));
    EXPECT_EQ(engine(1).counters().row_count, 0u);
    EXPECT_EQ(manifest(0).current_epoch, 1u);
}

}  // namespace
}  // namespace rerazuder::core::testing
