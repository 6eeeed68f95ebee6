#include "core/src/database/snapshot_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/src/database/snapshot_pin.h"
#include "core/src/table/table_reset.h"
#include "core/tests/database/secure_table_fixture.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::doc;
using database_test::MountedDocs;
using database_test::ScratchCore;

// "row:score" per row, ascending.
std::string shown(const Result<std::vector<Row>>& rows) {
    if (!rows) return rows.error().message();
    std::string out;
    for (const Row& row : *rows) {
        if (!out.empty()) out += " ";
        out += std::to_string(row.row_id.value) + ":" + std::to_string(row.columns.find(4)->second.as_int64());
    }
    return out;
}

std::string shown(const std::map<std::uint64_t, std::int64_t>& model) {
    std::string out;
    for (const auto& [id, score] : model) {
        if (!out.empty()) out += " ";
        out += std::to_string(id) + ":" + std::to_string(score);
    }
    return out;
}

CoreOptions retaining(std::uint64_t retention) {
    CoreOptions options;
    options.history_retention = retention;
    return options;
}

// Inserts, updates and deletes over several epochs; every retained epoch
// reads exactly what the model held after that epoch's commit, and a cursor
// keeps its epoch's rows while later commits land.
TEST(SnapshotReadsTest, EveryRetainedEpochReadsWhatTheModelHeldThen) {
    MountedDocs docs(retaining(10));
    std::map<std::uint64_t, std::map<std::uint64_t, std::int64_t>> model_at{{0, {}}};
    std::map<std::uint64_t, std::int64_t> model;
    const auto commit = [&](std::vector<Row> rows, std::vector<std::uint64_t> deletions) {
        for (const Row& row : rows) model[row.row_id.value] = row.columns.find(4)->second.as_int64();
        for (const std::uint64_t id : deletions) model.erase(id);
        const std::uint64_t epoch = docs.commit(std::move(rows), std::move(deletions));
        model_at[epoch] = model;
    };
    // An update is a deletion plus an insert under a fresh row id.
    commit({doc(1, "a", "s", 10)}, {});
    commit({doc(2, "b", "s", 20)}, {});
    commit({doc(3, "a", "s", 11)}, {1});
    commit({}, {2});
    commit({doc(4, "c", "s", 30), doc(5, "d", "s", 40)}, {});
    ASSERT_EQ(docs.core().data_version(), 5u);

    for (const auto& [epoch, expected] : model_at) {
        auto cursor = open_snapshot_cursor(docs.core(), docs.handle(), nullptr, ReadTarget::as_of_epoch(epoch));
        ASSERT_TRUE(cursor) << cursor.error().message();
        EXPECT_EQ(cursor->epoch(), epoch);
        EXPECT_EQ(cursor->read_point().ts, docs.core().recorded_commit_timestamp(epoch).value());
        EXPECT_EQ(shown(cursor->rows()), shown(expected)) << "epoch " << epoch;
    }

    auto held = open_snapshot_cursor(docs.core(), docs.handle(), nullptr, ReadTarget::current());
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(held->epoch(), 5u);
    commit({doc(6, "c", "s", 31)}, {4, 3});
    EXPECT_EQ(shown(held->rows()), shown(model_at[5])) << "later commits never reach an open cursor";
    auto fresh = open_snapshot_cursor(docs.core(), docs.handle(), nullptr, ReadTarget::current());
    EXPECT_EQ(shown(fresh->rows()), "5:40 6:31");
}

// What an AS OF read at `epoch` gives: "ok" or the refusal's message.
std::string as_of(const DatabaseCore& core, std::uint64_t epoch) {
    auto pin = pin_read_epoch(core, epoch);
    if (!pin) return pin.error().message();
    return pin->read_point().ts == core.recorded_commit_timestamp(epoch) ? "ok" : "wrong timestamp";
}

TEST(SnapshotReadsTest, AsOfEpochIsRefusedOutsideTheWindowAndWithoutItsTimestamp) {
    struct Case {
        std::uint64_t retention;
        std::uint64_t floor;
        std::uint64_t epoch;
        const char* outcome;
    };
    const Case cases[] = {
        {10, 95, 95, "ok"},
        {10, 95, 94, "invalid argument: epoch 94 is no longer retained; earliest available epoch is 95"},
        {10, 80, 90, "ok"},
        {10, 80, 89, "invalid argument: epoch 89 is no longer retained; earliest available epoch is 90"},
        {0, 0, 100, "ok"},
        {0, 0, 99, "invalid argument: epoch 99 is no longer retained; earliest available epoch is 100"},
        {10, 0, 101, "invalid argument: epoch 101 is in the future; current epoch is 100"},
        // Retained by the window, but its commit timestamp is no longer kept:
        // never read at timestamp zero.
        {100, 0, 50, "invalid argument: read point at epoch 50 has no recorded commit timestamp"},
    };
    for (const Case& c : cases) {
        CoreOptions options;
        options.visible_epoch = 100;
        options.visible_epoch_timestamp = types::HlcTimestamp{1000, 0, 0};
        options.history_retention = c.retention;
        options.retention_floor = c.floor;
        ScratchCore scratch(options);
        for (std::uint64_t e = 80; e < 100; ++e) scratch.core().epoch_timestamps()->record_commit_timestamp(e, {e * 10, 0, 0});
        EXPECT_EQ(as_of(scratch.core(), c.epoch), c.outcome) << c.retention << " " << c.floor << " " << c.epoch;
        EXPECT_EQ(scratch.core().epoch_pins()->oldest_pinned(), std::nullopt) << "a read pins nothing once done";
    }
}

TEST(SnapshotReadsTest, AnOpenCursorHoldsBackHistoryCleanupUntilReleased) {
    MountedDocs docs(retaining(2));
    // Each commit replaces the row: the previous row id is deleted.
    const auto replace = [&](std::uint64_t i) {
        (void)docs.commit({doc(i, "a", "s", static_cast<std::int64_t>(i))}, {i - 1});
    };
    (void)docs.commit({doc(1, "a", "s", 1)});
    for (std::uint64_t i = 2; i <= 3; ++i) replace(i);
    const DatabaseCore& core = docs.core();
    EpochPins& pins = *core.epoch_pins();
    {
        auto cursor = open_snapshot_cursor(core, docs.handle(), nullptr, ReadTarget::as_of_epoch(1));
        ASSERT_TRUE(cursor) << cursor.error().message();
        for (std::uint64_t i = 4; i <= 6; ++i) replace(i);
        EXPECT_EQ(pins.pins_of(1), 1u);
        EXPECT_EQ(pins.history_horizon(*core.visibility()), 1u) << "cleanup keeps what the cursor reads";
        EXPECT_EQ(shown(cursor->rows()), "1:1");
        EXPECT_EQ(pin_read_epoch(core, 1).error().message(),
                  "invalid argument: epoch 1 is no longer retained; earliest available epoch is 4")
            << "a pin keeps history for its holder, it does not widen the window";
    }
    EXPECT_EQ(pins.oldest_pinned(), std::nullopt);
    EXPECT_EQ(pins.history_horizon(*core.visibility()), 4u);
}

// Two cursors hold each run twice; a run the table has since let go of stays
// held, and readable, for the cursor that reached it.
TEST(SnapshotReadsTest, CursorsHoldTheRunsTheyReadUntilReleased) {
    CoreOptions options;
    options.visible_epoch = 1;
    ScratchCore scratch(options);
    testing::TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}});
    f.in_new_run({{3, 1, 30}});
    ASSERT_EQ(f.table.files().run_refs.size(), 2u);
    const std::vector<RunHold> expected = {{9, f.table.files().run_refs[0].run_id}, {9, f.table.files().run_refs[1].run_id}};
    const TableHandle handle = mount_on_core(scratch.core(), std::move(f.table));
    ReaderRunHolds& holds = *scratch.core().reader_run_holds();

    auto first = open_snapshot_cursor(scratch.core(), handle, nullptr, ReadTarget::current());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->run_holds(), expected);
    {
        auto second = open_snapshot_cursor(scratch.core(), handle, nullptr, ReadTarget::current());
        ASSERT_TRUE(second) << second.error().message();
        for (const RunHold& run : expected) EXPECT_EQ(holds.holders_of(run), 2u);
    }
    for (const RunHold& run : expected) EXPECT_EQ(holds.holders_of(run), 1u);

    {
        TableLockGuard guard = lock_table(handle);
        // A truncate retires every run the table listed.
        ASSERT_TRUE(reset_table_state(table_engine_make_mut(guard), 2));
    }
    auto rows = first->rows();
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), 3u) << "the cursor still reads the runs the table let go of";
    SnapshotCursor moved = std::move(*first);
    for (const RunHold& run : expected) EXPECT_EQ(holds.holders_of(run), 1u) << "a move hands the holds over";
    {
        SnapshotCursor gone = std::move(moved);
    }
    for (const RunHold& run : expected) EXPECT_EQ(holds.holders_of(run), 0u);
    EXPECT_EQ(scratch.core().epoch_pins()->oldest_pinned(), std::nullopt);
}

TEST(SnapshotReadsTest, ABudgetWhoseDeadlinePassesWhileTheTableIsLockedPinsNothing) {
    MountedDocs docs(retaining(0));
    const TableLockGuard writer = lock_table(docs.handle());
    std::optional<Result<SnapshotCursor>> opened;
    std::thread([&] {
        const AiQueryBudget budget(
            new_cancellation_scope(std::chrono::steady_clock::now() + std::chrono::milliseconds(10)), 100, 10);
        opened.emplace(open_snapshot_cursor(docs.core(), docs.handle(), &budget, ReadTarget::current()));
    }).join();
    ASSERT_FALSE(opened->has_value());
    EXPECT_EQ(opened->error().kind(), ErrorKind::DeadlineExceeded);
    EXPECT_EQ(docs.core().epoch_pins()->oldest_pinned(), std::nullopt);
}

}  // namespace
}  // namespace rerazuder::core
