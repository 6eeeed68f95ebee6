/*
 * Checks that snapshots of a table share its state cheaply and still stay fixed while the table
 * goes on changing. A randomised test keeps a plain map of row id to score beside a mounted table
 * and compares every live cursor with the copy of the map made when it was opened. A second
 * fixture test compares object addresses to see which parts are shared before a write and which
 * are separate after it. The last two tests leave the database out and change bare TableEngine
 * values next to their copies.
 */
#include "core/src/table/table_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/src/access/table_snapshots.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/database/table_handle.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/compaction.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/table_internals.h"
#include "core/tests/database/secure_table_fixture.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::doc;
using database_test::docs_entry;
using database_test::kDocsTableId;
using database_test::MountedDocs;

using Scores = std::map<std::uint64_t, std::int64_t>;  // row id -> score

// Puts one table in the catalog by hand, so the next table id is set one past it to keep the two
// apart.
CoreOptions docs_options() {
    CoreOptions options;
    options.catalog.tables = {docs_entry()};
    options.catalog.next_table_id = kDocsTableId + 1;
    return options;
}

// Reduces a full read to the form the model has, so the two compare with ==. EXPECT does not end
// the function, so a failed read returns an empty map before the missing rows are touched.
Scores scores(const SnapshotCursor& cursor) {
    Scores out;
    auto rows = cursor.rows();
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    if (!rows) return out;
    // Tests use the number given first to doc() as the model's key, so the comparison relies on
    // row_id being that same number.
    for (const Row& row : *rows) out[row.row_id.value] = row.columns.at(4).as_int64();
    return out;
}

class SnapshotSharingTest : public ::testing::Test {
protected:
    SnapshotCursor snapshot() {
        auto cursor = open_table_snapshot(database_, "docs", std::nullopt, ReadTarget::current());
        EXPECT_TRUE(cursor.has_value()) << cursor.error().message();
        return std::move(*cursor);
    }
    // The table state shared as it stands, no copy taken.
    SnapshotCursor shared_cursor() {
        auto cursor = open_snapshot_cursor(docs_.core(), docs_.handle(), nullptr, ReadTarget::current());
        EXPECT_TRUE(cursor.has_value()) << cursor.error().message();
        return std::move(*cursor);
    }
    // Runs `change` on the table under its lock, as a writer changes it.
    template <typename Change>
    void change_table(Change change) {
        // The guard lives until `change` has returned, so the lock covers the whole change.
        TableLockGuard guard = lock_table(docs_.handle());
        change(table_engine_make_mut(guard));
    }

    MountedDocs docs_{docs_options()};
    // Built from docs_, so it must stay declared below it: members are made in this order and
    // destroyed in reverse.
    Database database_{docs_.shared(), std::nullopt, true};
};

// Random commits (inserts, updates as a deletion plus a fresh row, deletions),
// flushes, compactions and snapshots, some taken as copies and some sharing
// the table's state whole; every live snapshot must keep seeing exactly the
// rows of the model as it stood when the snapshot was taken.
TEST_F(SnapshotSharingTest, EverySnapshotSeesTheModelAsItStoodWhenTaken) {
    // A fixed seed and plain % arithmetic give the same steps on each run, so a reported step
    // number can be replayed.
    std::mt19937_64 rng(38);
    Scores model;
    std::uint64_t next_id = 1;
    // Each cursor is kept with the model as it was at that moment. Erasing from the middle of a
    // list moves no other cursor.
    std::list<std::pair<SnapshotCursor, Scores>> live;
    const auto check_all = [&](int step) {
        for (const auto& [cursor, seen] : live) ASSERT_EQ(scores(cursor), seen) << "step " << step;
    };
    for (int step = 0; step < 160; ++step) {
        // 0 to 4 commit, 5 flushes, 6 compacts, 7 and 8 open a snapshot, and 9 drops one, or does
        // nothing when none is live.
        const std::uint64_t op = rng() % 10;
        if (op < 5) {
            std::vector<Row> rows;
            std::vector<std::uint64_t> deletions;
            for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
                const auto score = static_cast<std::int64_t>(rng() % 1000);
                rows.push_back(doc(next_id, "o", "s", score));
                model[next_id++] = score;
            }
            // The model already holds this step's new rows, so a victim may come from the same
            // commit. If rows 1 and 2 are new and 1 is picked, the commit both inserts and deletes
            // 1, and the model keeps only 2. Erasing each victim at once keeps an id from being
            // picked twice, and the empty check also keeps the % below from dividing by zero.
            for (int i = 0, n = static_cast<int>(rng() % 3); i < n && !model.empty(); ++i) {
                auto victim = model.begin();
                std::advance(victim, static_cast<long>(rng() % model.size()));
                deletions.push_back(victim->first);
                model.erase(victim);
            }
            ASSERT_NE(docs_.commit(std::move(rows), std::move(deletions)), 0u) << "step " << step;
        } else if (op == 5) {
            change_table([&](TableEngine& table) {
                table.set_flush_threshold(1);
                ASSERT_TRUE(checkpoint_table(table, *primary_key_index_maintenance()).has_value());
            });
        } else if (op == 6) {
            // Keeps every version a live snapshot can still read.
            std::optional<std::uint64_t> floor;
            // Finds the lowest epoch among the live cursors; value_or makes the first cursor its
            // own starting point. Epochs 9, 4, 6 give 9, then 4, then 4. With no live cursor the
            // floor stays empty.
            for (const auto& [cursor, seen] : live) floor = std::min(floor.value_or(cursor.epoch()), cursor.epoch());
            change_table([&](TableEngine& table) {
                auto compacted = compact_table_runs(table, *primary_key_index_maintenance(), floor);
                ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
            });
        } else if (op == 7) {
            live.emplace_back(snapshot(), model);
        } else if (op == 8) {
            live.emplace_back(shared_cursor(), model);
        } else if (!live.empty()) {
            live.erase(std::next(live.begin(), static_cast<long>(rng() % live.size())));
        }
        // Checking after every step, not just at the end, ties a damaged snapshot to the operation
        // that damaged it.
        check_all(step);
    }
    // Compares the final table state even if no other snapshot is live; -1 sets this check apart
    // from steps 0 to 159.
    live.emplace_back(snapshot(), model);
    check_all(-1);
}

TEST_F(SnapshotSharingTest, SnapshotsShareTheTablesPartsUntilAWriteCopiesThem) {
    docs_.commit({doc(1, "a", "s", 10), doc(2, "b", "s", 20)});
    change_table([](TableEngine& table) {
        table.set_flush_threshold(1);
        ASSERT_TRUE(checkpoint_table(table, *primary_key_index_maintenance()).has_value());
    });
    SnapshotCursor first = snapshot();
    SnapshotCursor second = snapshot();
    // Nothing changed between them: the same parts, no container copied,
    // and so for the views published for each.
    EXPECT_TRUE(first.table().same_data_as(second.table()));
    EXPECT_EQ(&first.table().files(), &second.table().files());
    EXPECT_EQ(&first.table().keys(), &second.table().keys());
    EXPECT_EQ(&first.table().schema(), &second.table().schema());
    EXPECT_EQ(first.table().services().read_view->load(), second.table().services().read_view->load());
    // One read-only state, no sink; each cursor has its own registry entry.
    EXPECT_EQ(&first.table(), &second.table());
    {
        // The registry has its own lock, held here while its entries are walked. Only entries of
        // the snapshot kind count, one each for `first` and `second`; `third` is not open yet.
        const std::shared_ptr<OperationRegistry>& registry = first.table().services().operations;
        std::lock_guard lock(registry->mu);
        EXPECT_EQ(std::count_if(registry->operations.begin(), registry->operations.end(),
                                [](const auto& entry) { return entry.second.kind == kSnapshotOperationKind; }),
                  2);
    }
    EXPECT_TRUE(first.table().staging().commit_sink.is_detached());

    // One commit adds row 3 and deletes row 1, so the older cursors are tried against both kinds
    // of change.
    docs_.commit({doc(3, "c", "s", 30)}, {1});
    SnapshotCursor third = snapshot();
    EXPECT_FALSE(first.table().same_data_as(third.table()));
    EXPECT_NE(&first.table().memory(), &third.table().memory());
    EXPECT_NE(first.table().services().read_view->load(), third.table().services().read_view->load());
    EXPECT_TRUE(first.table().same_data_as(second.table()));
    EXPECT_EQ(scores(first), (Scores{{1, 10}, {2, 20}}));
    EXPECT_EQ(scores(second), (Scores{{1, 10}, {2, 20}}));
    EXPECT_EQ(scores(third), (Scores{{2, 20}, {3, 30}}));
}

// A reference an operation took into a shared part before its first change
// still reads what the part held, after the copy that shared it is gone.
TEST(TableEngineParts, ReferencesTakenBeforeTheFirstChangeOutliveTheSharedCopy) {
    TableEngine table = make_table_engine(1, "t", database_test::docs_schema());
    table.register_run(RunRef{.run_id = 7, .row_count = 3}, 1, 3);
    // Makes the parts shared before the references are taken, so that the next change has a copy
    // to part from.
    auto copy = std::make_unique<TableEngine>(table);
    const std::vector<RunRef>& runs = table.files().run_refs;
    const Schema& schema = table.schema();
    // The table goes on with two runs, while `runs` must still refer to the part that holds only
    // run 7.
    table.register_run(RunRef{.run_id = 8, .row_count = 2}, 4, 5);
    // With the other holder gone, `runs` and `schema` stay valid only if the table itself keeps
    // the old parts alive.
    copy.reset();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].run_id, RunId{7});
    EXPECT_EQ(schema.columns.size(), 4u);
    EXPECT_EQ(table.files().run_refs.size(), 2u);
}

// Every way of changing a part through one state leaves a copy of it as it
// was, whichever part the change reaches first.
TEST(TableEngineParts, AChangeThroughOneCopyNeverReachesAnother) {
    struct Case {
        const char* what;
        void (*change)(TableEngine&);
        bool (*unchanged)(const TableEngine&);
    };
    // The checks lean on what make_table_engine gives: the name "t", no rows or runs, row ids from
    // 0 and indexes ready.
    const Case cases[] = {
        {"counters", [](TableEngine& t) { t.set_live_row_count(5); },
         [](const TableEngine& t) { return t.counters().row_count == 0; }},
        {"identity", [](TableEngine& t) { t.rename("u"); }, [](const TableEngine& t) { return t.name() == "t"; }},
        {"files", [](TableEngine& t) { t.register_run(RunRef{.run_id = 3, .row_count = 1}, 1, 1); },
         [](const TableEngine& t) { return t.files().run_refs.empty(); }},
        {"memory", [](TableEngine& t) { t.place_primary_key(KeyBytes{1, 2}, 9); },
         [](const TableEngine& t) { return !t.keys().primary_key_index.lookup(KeyBytes{1, 2}).has_value(); }},
        {"row ids", [](TableEngine& t) { t.reserve_row_ids_below(40); },
         [](const TableEngine& t) { return t.memory().next_row_id == 0; }},
        {"changes", [](TableEngine& t) { t.mark_indexes_stale(); },
         [](const TableEngine& t) { return t.indexes_ready(); }},
        {"through the key", [](TableEngine& t) { t.mutable_changes(table_internal).has_deletes = true; },
         [](const TableEngine& t) { return !t.has_deletes(); }},
        {"staging", [](TableEngine& t) { t.staged_writes().stage_deletion(4); },
         [](const TableEngine& t) { return t.staging().staged.empty(); }},
    };
    for (const Case& c : cases) {
        // A fresh table for each case makes its change the first one to reach the shared parts.
        TableEngine table = make_table_engine(1, "t", database_test::docs_schema());
        const TableEngine copy = table;
        const TableEngine moved_from_copy = table;
        TableEngine moved = std::move(table);
        c.change(moved);
        EXPECT_TRUE(c.unchanged(copy)) << c.what;
        EXPECT_TRUE(c.unchanged(moved_from_copy)) << c.what;
        // Shows that the change took effect; without this, a change that did nothing would pass
        // the checks on the copies.
        EXPECT_FALSE(c.unchanged(moved)) << c.what;
        // The state moved from still reads as it did.
        EXPECT_TRUE(c.unchanged(table)) << c.what;
    }
}

}  // namespace
}  // namespace rerazuder::core
