#include "core/src/commit/upserts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "core/tests/commit/staging_fixture.h"

namespace rerazuder::core {
namespace {

using staging_test::cell;
using staging_test::item;
using staging_test::kItems;
using staging_test::kPlain;
using staging_test::kSerials;
using staging_test::StagingFixture;


TEST(UpsertTest, AMissingKeyInsertsAndAnExistingOneUpdatesOrStaysUnchanged) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    CoreTransaction txn = f.begin();

    auto inserted = stage_upsert(txn, "items", {cell(2, 20), cell(1, 2)}, std::vector<Cell>{cell(2, 21)});
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    EXPECT_EQ(inserted->outcome, UpsertOutcome::Inserted);
    EXPECT_EQ(inserted->row, item(2, 20));
    EXPECT_EQ(inserted->auto_increment, std::nullopt);

    auto kept = stage_upsert(txn, "items", item(1, 11), std::nullopt);
    ASSERT_TRUE(kept.has_value()) << kept.error().message();
    EXPECT_EQ(kept->outcome, UpsertOutcome::Unchanged);
    EXPECT_EQ(kept->row, item(1, 10));

    auto same = stage_upsert(txn, "items", item(1, 11), std::vector<Cell>{cell(2, 10)});
    ASSERT_TRUE(same.has_value()) << same.error().message();
    EXPECT_EQ(same->outcome, UpsertOutcome::Unchanged);

    auto updated = stage_upsert(txn, "items", item(1, 11), std::vector<Cell>{cell(2, 12)});
    ASSERT_TRUE(updated.has_value()) << updated.error().message();
    EXPECT_EQ(updated->outcome, UpsertOutcome::Updated);
    EXPECT_EQ(updated->row, item(1, 12));

    const std::vector<StagedWrite> expected = {
        {kItems, staged_op::Insert{{cell(2, 20), cell(1, 2)}}},
        {kItems, staged_op::Update{item(1, 12), {2}, 1}},
    };
    EXPECT_EQ(txn.writes, expected);
    EXPECT_EQ(txn.read_set, (std::set<std::pair<std::uint64_t, std::uint64_t>>{{kItems, 1}}));
}

// Without a primary-key value, or without a primary key at all, an upsert
// always inserts; a row deleted after the snapshot is no longer found.
TEST(UpsertTest, RowsWithoutAKeyAlwaysInsert) {
    StagingFixture f;
    (void)f.commit(kItems, {{1, 10}});
    (void)f.commit(kPlain, {{1, 10}});
    CoreTransaction txn = f.begin();
    struct Case {
        const char* table;
        std::vector<Cell> row;
    };
    const std::vector<Case> cases = {
        {"items", {cell(2, 5)}},
        {"items", {Cell{1, Value::null()}, cell(2, 5)}},
        {"plain", item(1, 5)},
    };
    for (const Case& c : cases) {
        auto outcome = stage_upsert(txn, c.table, c.row, std::vector<Cell>{cell(2, 6)});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->outcome, UpsertOutcome::Inserted) << c.table;
    }
    EXPECT_EQ(txn.writes.size(), cases.size());
    EXPECT_TRUE(txn.read_set.empty());
}

TEST(UpsertTest, SameCellsComparesValuesNumerically) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Cell> with_nan = {Cell{2, Value::float64(nan)}};
    EXPECT_FALSE(same_cells(with_nan, with_nan));
    EXPECT_TRUE(same_cells({Cell{2, Value::float64(0.0)}, cell(1, 1)}, {cell(1, 1), Cell{2, Value::float64(-0.0)}}));
    EXPECT_FALSE(same_cells({cell(1, 1)}, {cell(1, 1), cell(2, 2)}));
    EXPECT_FALSE(same_cells({cell(1, 1)}, {cell(1, 2)}));
}

// A row bringing its own AUTO_INCREMENT value takes no barrier and raises the
// counter; one without a value takes the barrier and the next value.
TEST(UpsertTest, OnlyRowsWithoutAnAutoIncrementValueTakeTheBarrier) {
    StagingFixture f;
    CoreTransaction given = f.begin();
    auto explicit_key = stage_insert(given, "serials", item(10, 1));
    ASSERT_TRUE(explicit_key.has_value()) << explicit_key.error().message();
    EXPECT_EQ(*explicit_key, std::nullopt);
    EXPECT_TRUE(f.core().lock_manager()->idle());

    CoreTransaction drawn = f.begin();
    auto assigned = stage_upsert(drawn, "serials", {Cell{1, Value::null()}, cell(2, 2)}, std::nullopt);
    ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
    EXPECT_EQ(assigned->auto_increment, std::optional<std::int64_t>(11));
    EXPECT_EQ(assigned->row, item(11, 2));
    EXPECT_FALSE(f.core().lock_manager()->idle());
    // Taken again by the same transaction at once.
    EXPECT_TRUE(stage_insert(drawn, "serials", {cell(2, 3)}).has_value());
}

// A batch stages what one insert per row would, in order, with the same
// auto-increment values; the barrier is taken only when a row needs a value.
// A refused batch stages none of its rows.
TEST(UpsertTest, ABatchOfInsertsStagesWhatOneInsertPerRowWould) {
    const std::vector<std::vector<Cell>> rows = {item(10, 1), {cell(2, 2)}, {Cell{1, Value::null()}, cell(2, 3)},
                                                 item(20, 4), {cell(2, 5)}};
    StagingFixture single;
    CoreTransaction one_by_one = single.begin();
    std::vector<std::optional<std::int64_t>> expected_values;
    for (const std::vector<Cell>& row : rows) {
        auto assigned = stage_insert(one_by_one, "serials", row);
        ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
        expected_values.push_back(*assigned);
    }
    EXPECT_EQ(std::count(expected_values.begin(), expected_values.end(), std::nullopt), 2);

    StagingFixture batched;
    CoreTransaction batch = batched.begin();
    auto assigned = stage_inserts(batch, "serials", rows);
    ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
    EXPECT_EQ(*assigned, expected_values);
    EXPECT_EQ(batch.writes, one_by_one.writes);
    EXPECT_FALSE(batched.core().lock_manager()->idle());

    StagingFixture f;
    CoreTransaction given = f.begin();
    ASSERT_TRUE(stage_inserts(given, "serials", {item(30, 1), item(31, 2)}).has_value());
    EXPECT_EQ(given.writes.size(), 2u);
    EXPECT_TRUE(f.core().lock_manager()->idle());

    const std::vector<StagedWrite> before = given.writes;
    auto unknown = stage_inserts(given, "missing", {item(1, 1)});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(given.writes, before);
}

// Both insert roads give a new row the cells its table fills and nothing
// more: the AUTO_INCREMENT value, a column default for a missing or Null
// cell, or, for a table with neither, the cells as given. A database that
// refuses writes refuses the row on either road, whatever the table fills,
// and nothing is staged.
TEST(UpsertTest, ANewRowGainsOnlyTheCellsItsTableFills) {
    constexpr std::uint64_t kDefaulted = 9;
    database_test::CoreOptions options = staging_test::staging_options();
    Schema defaulted = testing::two_int_schema(true);
    defaulted.columns[1].default_value = DefaultExpr::static_value(Value::int64(7));
    options.catalog.tables.push_back(staging_test::table_entry(kDefaulted, "defaulted", defaulted));
    struct Case {
        const char* table;
        std::uint64_t table_id;
        std::vector<Cell> given;
        std::vector<Cell> staged;
        std::optional<std::int64_t> assigned;
    };
    const std::vector<Case> cases = {
        {"items", kItems, {cell(2, 5), cell(1, 3)}, {cell(2, 5), cell(1, 3)}, std::nullopt},
        {"items", kItems, {cell(1, 3), Cell{2, Value::null()}}, {cell(1, 3), Cell{2, Value::null()}}, std::nullopt},
        {"plain", kPlain, {cell(2, 5)}, {cell(2, 5)}, std::nullopt},
        {"serials", kSerials, {cell(2, 5)}, {cell(2, 5), cell(1, 1)}, 1},
        {"defaulted", kDefaulted, {cell(1, 3)}, {cell(1, 3), cell(2, 7)}, std::nullopt},
        {"defaulted", kDefaulted, {Cell{2, Value::null()}, cell(1, 3)}, {cell(2, 7), cell(1, 3)}, std::nullopt},
        {"defaulted", kDefaulted, {cell(1, 3), cell(2, 4)}, {cell(1, 3), cell(2, 4)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::vector<StagedWrite> expected = {{c.table_id, staged_op::Insert{c.staged}}};
        StagingFixture single(options);
        CoreTransaction one = single.begin();
        auto assigned = stage_insert(one, c.table, c.given);
        ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
        EXPECT_EQ(*assigned, c.assigned);
        EXPECT_EQ(one.writes, expected);

        StagingFixture batched(options);
        CoreTransaction batch = batched.begin();
        auto all = stage_inserts(batch, c.table, {c.given});
        ASSERT_TRUE(all.has_value()) << all.error().message();
        EXPECT_EQ(*all, std::vector<std::optional<std::int64_t>>{c.assigned});
        EXPECT_EQ(batch.writes, expected);
        // A second batch of two rows: each row filled, a value each.
        auto twice = stage_inserts(batch, c.table, {c.given, c.given});
        ASSERT_TRUE(twice.has_value()) << twice.error().message();
        EXPECT_EQ(batch.writes.size(), 3u);
        if (c.assigned) {
            EXPECT_EQ(*twice, (std::vector<std::optional<std::int64_t>>{*c.assigned + 1, *c.assigned + 2}));
        } else {
            EXPECT_EQ(*twice, (std::vector<std::optional<std::int64_t>>(2)));
            EXPECT_EQ(batch.writes.back(), expected.front());
        }

        StagingFixture poisoned(options);
        poisoned.core().poison()->poison_by_fsync();
        CoreTransaction refused = poisoned.begin();
        auto first = stage_insert(refused, c.table, c.given);
        auto second = stage_inserts(refused, c.table, {c.given});
        for (const auto* error : {first ? nullptr : &first.error(), second ? nullptr : &second.error()}) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->kind(), ErrorKind::Other);
            EXPECT_EQ(error->text(), "database poisoned by fsync error");
        }
        EXPECT_TRUE(refused.writes.empty());
        // An empty batch asks nothing of the table.
        EXPECT_TRUE(stage_inserts(refused, c.table, {}).has_value());
    }
}

// A row staged after the database was poisoned is refused though its table
// was resolved, and kept, for the row before: each row is judged writable,
// whether or not its table fills cells.
TEST(UpsertTest, ARowStagedIntoAKeptTableAfterAPoisoningIsRefused) {
    const std::vector<std::pair<const char*, std::vector<Cell>>> cases = {
        {"items", item(1, 10)}, {"plain", {cell(2, 5)}}, {"serials", {cell(2, 5)}}};
    for (const auto& [table, given] : cases) {
        SCOPED_TRACE(table);
        StagingFixture f;
        CoreTransaction txn = f.begin();
        ASSERT_TRUE(stage_insert(txn, table, given).has_value());
        f.core().poison()->poison_by_fsync();
        auto refused = stage_insert(txn, table, given);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), "database poisoned by fsync error");
        EXPECT_EQ(txn.writes.size(), 1u);
    }
}

// A one-row insert stages only into a live table found by name: an unknown
// name and the name of a table being built are NotFound with the same text
// as every other staging call, nothing staged and no barrier taken.
TEST(UpsertTest, AnInsertIntoATableNotLiveIsRefusedAndStagesNothing) {
    for (const char* name : {"nowhere", "build"}) {
        StagingFixture f;
        CoreTransaction txn = f.begin();
        ASSERT_TRUE(stage_insert(txn, "items", item(1, 10)).has_value());
        const std::vector<StagedWrite> before = txn.writes;
        auto refused = stage_insert(txn, name, {cell(2, 1)});
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().kind(), ErrorKind::NotFound) << name;
        EXPECT_EQ(refused.error().text(), std::string("table ") + name + " not found");
        EXPECT_EQ(txn.writes, before) << name;
        EXPECT_TRUE(f.core().lock_manager()->idle()) << name;
    }
}

// A transaction that staged into a table resolves its name again after the
// catalog or the mounted tables change: the name given to another table
// stages there (with that table's AUTO_INCREMENT value), and a table
// unmounted since is refused as on a first row.
TEST(UpsertTest, AnInsertAfterTheCatalogOrTheMountsChangedResolvesTheTableAgain) {
    {
        StagingFixture f;
        CoreTransaction txn = f.begin();
        ASSERT_TRUE(stage_insert(txn, "items", item(1, 10)).has_value());
        Catalog renamed = f.core().catalog().snapshot();
        for (CatalogEntry& entry : renamed.tables) {
            if (entry.table_id == kItems) entry.name = "old_items";
            if (entry.table_id == kSerials) entry.name = "items";
        }
        f.core().catalog().install(std::move(renamed));
        auto assigned = stage_insert(txn, "items", {cell(2, 7)});
        ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
        EXPECT_EQ(*assigned, std::optional<std::int64_t>(1));
        ASSERT_EQ(txn.writes.size(), 2u);
        EXPECT_EQ(txn.writes[1], (StagedWrite{kSerials, staged_op::Insert{{cell(2, 7), cell(1, 1)}}}));
    }
    {
        StagingFixture f;
        CoreTransaction txn = f.begin();
        ASSERT_TRUE(stage_insert(txn, "items", item(1, 10)).has_value());
        ASSERT_TRUE(f.core().mounted_tables().unmount(kItems));
        auto refused = stage_insert(txn, "items", item(2, 20));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ErrorKind::NotFound);
        EXPECT_EQ(refused.error().text(), "table id 1 not mounted");
        EXPECT_EQ(txn.writes.size(), 1u);
    }
}

// The second transaction waits at staging until the first ends; the values
// never repeat.
TEST(UpsertTest, TransactionsNeedingAutoIncrementValuesTakeThemOneAfterTheOther) {
    StagingFixture f;
    std::optional<CoreTransaction> first(f.begin());
    auto first_value = stage_insert(*first, "serials", {cell(2, 1)});
    ASSERT_TRUE(first_value.has_value()) << first_value.error().message();

    CoreTransaction second = f.begin();
    Result<std::optional<std::int64_t>> second_value = std::nullopt;
    std::thread waiter([&] { second_value = stage_insert(second, "serials", {cell(2, 2)}); });
    while (f.core().lock_manager()->waiting_count() == 0) std::this_thread::yield();
    EXPECT_TRUE(second.writes.empty());
    first.reset();
    waiter.join();
    ASSERT_TRUE(second_value.has_value()) << second_value.error().message();
    ASSERT_TRUE(first_value->has_value() && second_value->has_value());
    EXPECT_NE(**first_value, **second_value);
    EXPECT_EQ(second.writes.size(), 1u);
}

}  // namespace
}  // namespace rerazuder::core
