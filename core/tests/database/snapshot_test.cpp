#include "core/src/database/snapshot_pin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/src/database/history_retention.h"
#include "core/src/database/table_handle.h"
#include "core/src/memtable/visibility.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::ScratchCore;

CoreOptions at_epoch(std::uint64_t visible, std::uint64_t retention = 0, std::uint64_t floor = 0) {
    CoreOptions options;
    options.visible_epoch = visible;
    options.visible_epoch_timestamp = types::HlcTimestamp{visible * 10 + 1, 0, 0};
    options.history_retention = retention;
    options.retention_floor = floor;
    return options;
}

TEST(SnapshotPinTest, PinsCountPerEpochAndGoWithTheirHolders) {
    ScratchCore scratch(at_epoch(7));
    EpochPins& pins = *scratch.core().epoch_pins();
    {
        auto first = begin_snapshot(scratch.core());
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(first->read_point().epoch, 7u);
        EXPECT_EQ(first->read_point().ts, (types::HlcTimestamp{71, 0, 0})) << "the epoch's recorded timestamp";
        {
            auto second = begin_snapshot(scratch.core());
            EXPECT_EQ(pins.pins_of(7), 2u);
        }
        EXPECT_EQ(pins.pins_of(7), 1u);
        EXPECT_EQ(pins.oldest_pinned(), 7u);
        first->release();
        first->release();
        EXPECT_EQ(pins.pins_of(7), 0u);
    }
    EXPECT_EQ(pins.oldest_pinned(), std::nullopt);
    pins.unpin(7);  // not pinned: nothing changes
    EXPECT_EQ(pins.pins_of(7), 0u);
}

// Pins taken and let go in any order, older epochs among newer ones, against
// a count per epoch: every epoch keeps its own count, the oldest pinned one
// bounds what history cleanup may drop, and a let-go epoch is gone.
TEST(SnapshotPinTest, PinsInAnyOrderKeepTheirCountsAndTheOldestBoundsCleanup) {
    struct Step {
        bool pin;
        std::uint64_t epoch;
    };
    const std::vector<Step> steps{{true, 5}, {true, 9}, {true, 3}, {true, 9}, {true, 7}, {false, 4},
                                  {false, 3}, {true, 1}, {false, 9}, {false, 5}, {true, 8}, {false, 1},
                                  {false, 9}, {false, 7}, {false, 8}, {false, 8}};
    EpochPins pins(/*retention=*/0, /*floor=*/0);
    CommitVisibility visibility(20);
    std::map<std::uint64_t, std::uint64_t> model;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i);
        if (step.pin) {
            pins.pin(step.epoch);
            ++model[step.epoch];
        } else {
            pins.unpin(step.epoch);
            if (auto it = model.find(step.epoch); it != model.end() && --it->second == 0) model.erase(it);
        }
        std::vector<std::uint64_t> epochs;
        for (const auto& [epoch, count] : model) {
            epochs.push_back(epoch);
            EXPECT_EQ(pins.pins_of(epoch), count) << "epoch " << epoch;
        }
        EXPECT_EQ(pins.pinned_epochs(), epochs);
        EXPECT_EQ(pins.oldest_pinned(), model.empty() ? std::nullopt : std::optional(model.begin()->first));
        EXPECT_EQ(pins.history_horizon(visibility), model.empty() ? 20u : model.begin()->first);
    }
    EXPECT_EQ(pins.pin_visible(visibility), 20u);
    EXPECT_EQ(pins.pinned_epochs(), std::vector<std::uint64_t>{20});
}

TEST(SnapshotPinTest, AnEpochWithoutRecordedTimestampIsNeverReadAtNowOrZero) {
    CoreOptions options = at_epoch(4);
    options.visible_epoch_timestamp = {};
    ScratchCore scratch(options);
    const auto refused = begin_snapshot(scratch.core());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "transaction conflict: read point at epoch 4 has no recorded commit timestamp");
    EXPECT_EQ(scratch.core().epoch_pins()->oldest_pinned(), std::nullopt) << "a refused snapshot pins nothing";

    ScratchCore stamped(at_epoch(4));
    const auto future = stamped.core().read_point_at(5);
    ASSERT_FALSE(future);
    EXPECT_EQ(future.error().message(), "invalid argument: epoch 5 is not visible yet (visible epoch 4)");
    EXPECT_EQ(stamped.core().read_point_at(3).error().message(),
              "invalid argument: read point at epoch 3 has no recorded commit timestamp");
}

TEST(SnapshotPinTest, AnAbandonedEpochReadsAtTheLastRecordedTimestamp) {
    ScratchCore scratch(at_epoch(4));
    DatabaseCore& core = scratch.core();
    const std::uint64_t abandoned = core.visibility()->reserve_epoch();
    core.visibility()->mark_epoch_abandoned(abandoned);
    auto at = current_read_point(core);
    ASSERT_TRUE(at) << at.error().message();
    EXPECT_EQ(at->epoch, 5u);
    EXPECT_EQ(at->ts, (types::HlcTimestamp{41, 0, 0}));
}

// A table's versions as the in-memory layers hold them.
struct VersionStore {
    std::mutex mu;
    std::vector<RowVersion> versions;

    void apply(std::uint64_t row_id, std::uint64_t epoch, types::HlcTimestamp ts) {
        RowVersion version;
        version.row.row_id.value = row_id;
        version.row.committed_epoch = epoch;
        version.commit_ts = ts;
        std::lock_guard lock(mu);
        versions.push_back(std::move(version));
    }
    std::size_t visible_at(const SnapshotStamp& at) {
        std::lock_guard lock(mu);
        std::size_t seen = 0;
        for (const RowVersion& v : versions) seen += is_visible(at, v) ? 1 : 0;
        return seen;
    }
};

TEST(SnapshotPinTest, ACommitAppliedButNotPublishedIsInvisibleToEveryReader) {
    ScratchCore scratch(at_epoch(1));
    DatabaseCore& core = scratch.core();
    VersionStore store;
    constexpr std::size_t kRows = 3;
    constexpr int kReaders = 4;
    constexpr std::uint64_t kReadsWhileHeld = 200;

    std::atomic<bool> applied{false};
    std::atomic<bool> publishing{false};
    std::atomic<std::uint64_t> reads_while_held{0};
    std::atomic<std::uint64_t> torn_reads{0};
    std::atomic<std::uint64_t> early_reads{0};

    std::thread committer([&] {
        std::uint64_t epoch = 0;
        types::HlcTimestamp ts;
        {
            std::lock_guard sequencer(core.commit_sequencer());
            epoch = core.visibility()->reserve_epoch();
            ts = core.clock()->update(types::HlcTimestamp{});
        }
        // Durable: the timestamp is recorded, then the rows are applied one
        // by one, and the commit is held there.
        core.epoch_timestamps()->record_commit_timestamp(epoch, ts);
        for (std::uint64_t row = 1; row <= kRows; ++row) store.apply(row, epoch, ts);
        applied = true;
        while (reads_while_held.load() < kReadsWhileHeld) std::this_thread::yield();
        publishing = true;
        core.visibility()->mark_epoch_published(epoch);
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            for (;;) {
                const bool applied_before = applied.load();
                auto snapshot = begin_snapshot(core);
                if (!snapshot) {
                    ++torn_reads;
                    return;
                }
                const std::size_t seen = store.visible_at(snapshot->read_point());
                // The whole read ran between apply and publication.
                const bool held = applied_before && !publishing.load();
                const bool after = snapshot->epoch() >= 2;
                if (seen != (after ? kRows : 0)) ++torn_reads;
                if (held && seen != 0) ++early_reads;
                if (held) ++reads_while_held;
                if (after) return;
            }
        });
    }
    committer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn_reads.load(), 0u) << "a reader saw part of a commit";
    EXPECT_EQ(early_reads.load(), 0u) << "a reader saw a commit before its publication";

    // What the fresh clock reading of old would have shown: the rows of a
    // commit stamped before the reading, whatever its epoch.
    const SnapshotStamp fresh{core.clock()->update(types::HlcTimestamp{}), 1};
    EXPECT_EQ(store.visible_at(fresh), kRows);
}

// The same through real tables: one commit applied to two mounted tables
// and held before its publication is seen by every snapshot in both tables
// or in neither, read through the tables' own visibility rule.
TEST(SnapshotPinTest, ACommitAppliedToSeveralTablesIsSeenWholeOrNotAtAll) {
    ScratchCore scratch(at_epoch(1));
    DatabaseCore& core = scratch.core();
    const std::vector<uint64_t> row_ids = {1, 2, 3};
    constexpr int kReaders = 4;
    constexpr std::uint64_t kReadsWhileHeld = 100;
    std::vector<testing::TableFixture> fixtures(2);
    std::vector<TableHandle> tables;
    for (testing::TableFixture& f : fixtures) {
        f.table.share_visibility(core.visibility());
        tables.push_back(share_table_engine(std::move(f.table)));
    }

    std::atomic<bool> applied{false};
    std::atomic<bool> publishing{false};
    std::atomic<std::uint64_t> reads_while_held{0};
    std::atomic<std::uint64_t> torn_reads{0};
    std::atomic<std::uint64_t> early_reads{0};

    std::thread committer([&] {
        std::uint64_t epoch = 0;
        types::HlcTimestamp ts;
        {
            std::lock_guard sequencer(core.commit_sequencer());
            epoch = core.visibility()->reserve_epoch();
            ts = core.clock()->update(types::HlcTimestamp{});
        }
        core.epoch_timestamps()->record_commit_timestamp(epoch, ts);
        for (const TableHandle& handle : tables) {
            TableLockGuard guard = lock_table(handle);
            std::vector<AppliedRow> rows;
            for (uint64_t id : row_ids) {
                Row row;
                row.row_id = RowId{id};
                row.committed_epoch = epoch;
                row.columns[1] = Value::int64(static_cast<int64_t>(id));
                row.columns[2] = Value::int64(10);
                rows.push_back({std::move(row), ts});
            }
            apply_write_set(table_engine_make_mut(guard), std::move(rows), false);
        }
        applied = true;
        while (reads_while_held.load() < kReadsWhileHeld) std::this_thread::yield();
        publishing = true;
        core.visibility()->mark_epoch_published(epoch);
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            for (;;) {
                const bool applied_before = applied.load();
                auto snapshot = begin_snapshot(core);
                if (!snapshot) {
                    ++torn_reads;
                    return;
                }
                std::size_t seen = 0;
                for (const TableHandle& handle : tables) {
                    const std::shared_ptr<const TableEngine> state = lock_table(handle).share();
                    auto rows = fetch_rows(*state, row_ids, snapshot->read_point(), 0);
                    if (!rows) {
                        ++torn_reads;
                        return;
                    }
                    seen += rows->size();
                }
                const bool held = applied_before && !publishing.load();
                const bool after = snapshot->epoch() >= 2;
                if (seen != (after ? 2 * row_ids.size() : 0)) ++torn_reads;
                if (held && seen != 0) ++early_reads;
                if (held) ++reads_while_held;
                if (after) return;
            }
        });
    }
    committer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn_reads.load(), 0u) << "a reader saw part of a commit";
    EXPECT_EQ(early_reads.load(), 0u) << "a reader saw a commit before its publication";
}

TEST(HistoryRetentionTest, EarliestRetainedEpoch) {
    struct Case {
        std::uint64_t visible, retention, floor, expected;
    };
    const Case cases[] = {
        {5, 0, 0, 5},    // retention 0: only the visible epoch
        {5, 10, 0, 0},   // the window saturates at 0
        {5, 10, 3, 3},   // unless the floor is higher
        {100, 10, 0, 90},
        {100, 10, 95, 95},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(earliest_retained_epoch(c.visible, c.retention, c.floor), c.expected)
            << c.visible << " " << c.retention << " " << c.floor;
    }
}

TEST(HistoryRetentionTest, ChangingTheRetentionNeverReopensDroppedEpochs) {
    struct Case {
        const char* what;
        std::uint64_t visible, old_retention, old_floor, new_retention;
        const char* file;
        std::uint64_t earliest;
    };
    const Case cases[] = {
        {"from 0 to 10: the floor is the visible epoch", 100, 0, 0, 10, "10 100\n", 100},
        {"from 10 to 50: the floor is the old earliest", 100, 10, 0, 50, "50 90\n", 90},
        {"to 0: only the visible epoch", 100, 10, 0, 0, "0 100\n", 100},
        {"retention 100 at epoch 57 from 0", 57, 0, 0, 100, "100 57\n", 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchCore scratch(at_epoch(c.visible, c.old_retention, c.old_floor));
        ASSERT_TRUE(set_history_retention(scratch.core(), c.new_retention));
        EXPECT_EQ(scratch.dir().read("_meta/history_retention"), c.file);
        EXPECT_EQ(history_retention_epochs(scratch.core()), c.new_retention);
        EXPECT_EQ(earliest_retained_epoch(scratch.core()), c.earliest);
    }
}

TEST(HistoryRetentionTest, AnUnpublishedChangeLeavesMemoryAlone) {
    ScratchCore scratch(at_epoch(100, 10, 0));
    std::filesystem::remove_all(scratch.dir().at("_meta"));
    const auto refused = set_history_retention(scratch.core(), 50);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_EQ(history_retention_epochs(scratch.core()), 10u);
    EXPECT_EQ(earliest_retained_epoch(scratch.core()), 90u);
}

TEST(HistoryRetentionTest, CleanupKeepsThePinnedAndTheRetained) {
    ScratchCore scratch(at_epoch(50, 5, 0));
    DatabaseCore& core = scratch.core();
    EXPECT_EQ(core.epoch_pins()->history_horizon(*core.visibility()), 45u);
    auto pinned = begin_snapshot(core);
    ASSERT_TRUE(pinned);
    // Fifty later epochs: the window moves on, the pin holds epoch 50.
    for (int i = 0; i < 50; ++i) {
        const std::uint64_t epoch = core.visibility()->reserve_epoch();
        core.epoch_timestamps()->record_commit_timestamp(epoch, types::HlcTimestamp{1000 + epoch, 0, 0});
        core.visibility()->mark_epoch_published(epoch);
    }
    EXPECT_EQ(core.epoch_pins()->history_horizon(*core.visibility()), 50u);
    pinned->release();
    EXPECT_EQ(core.epoch_pins()->history_horizon(*core.visibility()), 95u);
}

}  // namespace
}  // namespace rerazuder::core
