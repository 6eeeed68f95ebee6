// Reads at earlier epochs of rows a commit wrote as a staged run. Those rows
// are written before their commit is sequenced, so the run holds neither
// their epoch (its run reference does) nor their commit timestamp: readers
// at a read point (its timestamp and epoch) judge them by epoch. The same
// history committed through the memtable must read the same at every epoch,
// through scans and point reads, as committed, replayed after a crash,
// checkpointed into runs of its own, compacted and reopened.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/commit/spill_staging.h"
#include "core/src/database/history_retention.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_reads.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::PipelineFixture;
using pipeline_test::remove;
using pipeline_test::VisibleRows;

constexpr std::int64_t kLoadRows = 64;

StagedWrite update(std::uint64_t table_id, std::uint64_t row_id, std::int64_t key, std::int64_t value) {
    return StagedWrite{table_id,
                       staged_op::Update{{pipeline_test::cell(1, key), pipeline_test::cell(2, value)}, {2}, row_id}};
}

// One table's history: a load, then a commit that updates, deletes and
// inserts, then one more update of the updated row. Each step's epoch and
// the rows a reader at it sees.
struct History {
    std::uint64_t table_id = 0;
    std::string name;
    std::vector<std::uint64_t> epochs;
    std::vector<VisibleRows> expected;
    // Every row id the history inserted, for point reads.
    std::vector<std::uint64_t> row_ids;
};

// What a reader at an epoch sees of a table, by a scan, by a batch read of
// every row id and by the lookup of each; none when the read point is
// refused.
struct ReadAt {
    std::optional<VisibleRows> scanned;
    std::optional<VisibleRows> fetched;
    // By the row lookup a commit makes at its read point, row by row.
    std::optional<VisibleRows> located;
    // How many of those the table's run-lookup directory answered.
    std::uint64_t directory_lookups = 0;
};

VisibleRows keyed(const std::vector<Row>& rows) {
    VisibleRows out;
    for (const Row& row : rows) out[row.columns.at(1).as_int64()] = {row.row_id.value, row.columns.at(2).as_int64()};
    return out;
}

struct StageReads {
    // By table name, the epochs of its history a reader could read at.
    std::map<std::string, int> readable;
    // Row lookups of the spilled table the run-lookup directory answered.
    std::uint64_t spilled_directory_lookups = 0;
};

class SpilledCommitReads : public PipelineFixture {
protected:
    // The history committed on a new table; its load spilled or not.
    History commit_history(const std::string& name, bool spill) {
        History h;
        h.name = name;
        h.table_id = create(name);
        h.epochs.push_back(core().data_version());
        h.expected.emplace_back();

        database_->set_spill_threshold(spill ? 0 : kDefaultSpillThreshold);
        std::vector<StagedWrite> load;
        for (std::int64_t key = 0; key < kLoadRows; ++key) load.push_back(insert(h.table_id, key, key));
        const CommitSummary loaded = commit_or_fail(std::move(load));
        database_->set_spill_threshold(kDefaultSpillThreshold);
        EXPECT_EQ(run_count(h.table_id), spill ? 1u : 0u) << name;
        if (loaded.inserted_row_ids.size() != static_cast<std::size_t>(kLoadRows)) {
            ADD_FAILURE() << name << ": the load inserted " << loaded.inserted_row_ids.size() << " rows";
            return h;
        }
        VisibleRows rows;
        for (std::int64_t key = 0; key < kLoadRows; ++key) rows[key] = {loaded.inserted_row_ids[key], key};
        h.row_ids = loaded.inserted_row_ids;
        h.epochs.push_back(loaded.epoch);
        h.expected.push_back(rows);

        const CommitSummary changed = commit_or_fail({update(h.table_id, rows[5].first, 5, 1005),
                                                      remove(h.table_id, rows[7].first),
                                                      insert(h.table_id, kLoadRows, kLoadRows)});
        if (changed.inserted_row_ids.size() != 2) {
            ADD_FAILURE() << name << ": the change inserted " << changed.inserted_row_ids.size() << " rows";
            return h;
        }
        rows[5] = {changed.inserted_row_ids[0], 1005};
        rows.erase(7);
        rows[kLoadRows] = {changed.inserted_row_ids[1], kLoadRows};
        h.row_ids.insert(h.row_ids.end(), changed.inserted_row_ids.begin(), changed.inserted_row_ids.end());
        h.epochs.push_back(changed.epoch);
        h.expected.push_back(rows);

        const CommitSummary again = commit_or_fail({update(h.table_id, rows[5].first, 5, 2005)});
        if (again.inserted_row_ids.size() != 1) {
            ADD_FAILURE() << name << ": the second update inserted " << again.inserted_row_ids.size() << " rows";
            return h;
        }
        rows[5] = {again.inserted_row_ids[0], 2005};
        h.row_ids.push_back(again.inserted_row_ids[0]);
        h.epochs.push_back(again.epoch);
        h.expected.push_back(rows);
        return h;
    }

    std::size_t run_count(std::uint64_t table_id) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        return handle ? lock_table(*handle).table().files().run_refs.size() : 0;
    }

    ReadAt read_at(const History& h, std::uint64_t epoch) const {
        ReadAt out;
        auto at = core().read_point_at(epoch);
        if (!at) return out;
        EXPECT_TRUE(at->has_ts()) << "epoch " << epoch;
        const std::optional<TableHandle> handle = core().mounted_tables().find(h.table_id);
        EXPECT_TRUE(handle.has_value());
        if (!handle) return out;
        const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        auto scanned = collect_visible_rows_now(*state, *at);
        EXPECT_TRUE(scanned.has_value()) << scanned.error().message();
        if (scanned) out.scanned = keyed(*scanned);
        auto fetched = fetch_rows_now(*state, h.row_ids, *at);
        EXPECT_TRUE(fetched.has_value()) << fetched.error().message();
        if (fetched) out.fetched = keyed(*fetched);
        const RowLookupCounters& counters = *state->services().row_lookup_counters;
        const std::uint64_t lookups_before = counters.directory_lookups();
        std::vector<Row> located;
        for (const std::uint64_t row_id : h.row_ids) {
            if (std::optional<RowVersion> version = locate_row_versions(*state, row_id, *at)) {
                located.push_back(std::move(version->row));
            }
        }
        out.located = keyed(located);
        out.directory_lookups = counters.directory_lookups() - lookups_before;
        return out;
    }

    // At every epoch of the histories where the read point is kept, each
    // table reads as its history says, by every read. The newest epoch is
    // always readable.
    StageReads expect_history_reads(const std::string& stage, const History& held, const History& spilled) const {
        SCOPED_TRACE(stage);
        StageReads out;
        for (std::size_t step = 0; step < held.epochs.size() && step < spilled.epochs.size(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            for (const auto& [h, read] : {std::pair{&held, read_at(held, held.epochs[step])},
                                          std::pair{&spilled, read_at(spilled, spilled.epochs[step])}}) {
                SCOPED_TRACE(h->name);
                if (!read.scanned) continue;
                EXPECT_EQ(*read.scanned, h->expected[step]);
                EXPECT_EQ(read.fetched, read.scanned);
                EXPECT_EQ(read.located, read.scanned);
                ++out.readable[h->name];
                if (h == &spilled) out.spilled_directory_lookups += read.directory_lookups;
            }
        }
        // The spilled table's history lies after the held one's: a reader
        // at any of its epochs sees the held table at its newest.
        for (const std::uint64_t epoch : spilled.epochs) {
            const ReadAt later = read_at(held, epoch);
            if (later.scanned) {
                EXPECT_EQ(*later.scanned, held.expected.back()) << "epoch " << epoch;
            }
        }
        const ReadAt now = read_at(spilled, core().data_version());
        EXPECT_EQ(now.scanned, std::optional<VisibleRows>(spilled.expected.back()));
        EXPECT_EQ(now.located, now.scanned);
        return out;
    }
};

TEST_F(SpilledCommitReads, ASpilledLoadReadsAsTheSameLoadThroughTheMemtableAtEveryEpoch) {
    ASSERT_TRUE(set_history_retention(core(), 1000).has_value());
    const History held = commit_history("held", false);
    const History spilled = commit_history("spilled", true);
    ASSERT_EQ(spilled.epochs.size(), 4u);
    const std::map<std::string, int> every_epoch = {{"held", 4}, {"spilled", 4}};
    EXPECT_EQ(expect_history_reads("committed", held, spilled).readable, every_epoch);

    reopen_after_crash();
    EXPECT_EQ(expect_history_reads("replayed after a crash", held, spilled).readable, every_epoch);

    // The spilled run beside a run of the later versions, both listed by the
    // run-lookup directory.
    auto flushed = flush_database(*database_);
    ASSERT_TRUE(flushed.has_value()) << flushed.error().message();
    EXPECT_EQ(run_count(spilled.table_id), 2u);
    const StageReads checkpointed = expect_history_reads("checkpointed", held, spilled);
    EXPECT_EQ(checkpointed.readable, every_epoch);
    EXPECT_NE(checkpointed.spilled_directory_lookups, 0u);

    // The two runs merged: the loaded rows' versions beside later ones.
    auto compacted = compact_table(*database_, "spilled");
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    EXPECT_TRUE(*compacted);
    EXPECT_EQ(run_count(spilled.table_id), 1u);
    EXPECT_EQ(expect_history_reads("compacted", held, spilled).readable, every_epoch);

    // The trimmed log kept no earlier epoch's timestamp: only the newest
    // epoch is read at.
    reopen();
    expect_history_reads("reopened", held, spilled);
}

// Without history kept, the checkpoint and the compaction fold the spilled
// rows' superseded versions into the later ones: the newest epoch reads the
// history's end, by every read, before and after a reopen.
TEST_F(SpilledCommitReads, ASpilledLoadFoldedWithoutHistoryReadsAsItsNewestVersions) {
    ASSERT_TRUE(set_history_retention(core(), 0).has_value());
    const History held = commit_history("held", false);
    const History spilled = commit_history("spilled", true);
    ASSERT_EQ(spilled.epochs.size(), 4u);
    const auto expect_newest = [&](const std::string& stage) {
        SCOPED_TRACE(stage);
        for (const History* h : {&held, &spilled}) {
            SCOPED_TRACE(h->name);
            const ReadAt now = read_at(*h, core().data_version());
            EXPECT_EQ(now.scanned, std::optional<VisibleRows>(h->expected.back()));
            EXPECT_EQ(now.fetched, now.scanned);
            EXPECT_EQ(now.located, now.scanned);
        }
    };
    auto flushed = flush_database(*database_);
    ASSERT_TRUE(flushed.has_value()) << flushed.error().message();
    expect_newest("checkpointed");
    auto compacted = compact_table(*database_, "spilled");
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    EXPECT_EQ(run_count(spilled.table_id), 1u);
    expect_newest("compacted");
    reopen();
    expect_newest("reopened");
}

// A transaction judged at its read point against a load committed after it
// began, or against the load's later versions: a spilled load's rows and
// keys conflict as the same rows committed through the memtable do, whether
// or not a checkpoint wrote the later versions out.
TEST_F(SpilledCommitReads, WritersThatBeganBeforeASpilledLoadOrItsUpdateConflictAsWithAHeldOne) {
    struct Case {
        const char* name;
        bool spill;
        bool checkpoint;
    };
    const std::vector<Case> cases = {
        {"held", false, false},
        {"spilled", true, false},
        {"held, checkpointed", false, true},
        {"spilled, checkpointed", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t table = create("t" + std::to_string(n++));
        CoreTransaction before_load = begin();
        before_load.writes = {insert(table, 3, 300)};
        database_->set_spill_threshold(c.spill ? 0 : kDefaultSpillThreshold);
        std::vector<StagedWrite> load;
        for (std::int64_t key = 0; key < kLoadRows; ++key) load.push_back(insert(table, key, key));
        const CommitSummary loaded = commit_or_fail(std::move(load));
        database_->set_spill_threshold(kDefaultSpillThreshold);
        ASSERT_EQ(loaded.inserted_row_ids.size(), static_cast<std::size_t>(kLoadRows));
        EXPECT_EQ(run_count(table), c.spill ? 1u : 0u);
        const std::uint64_t row = loaded.inserted_row_ids[3];

        // The load took key 3 after the transaction began.
        auto lost_key = commit_transaction(before_load);
        ASSERT_FALSE(lost_key.has_value());
        EXPECT_EQ(lost_key.error().kind(), ErrorKind::Conflict) << lost_key.error().message();

        CoreTransaction before_update = begin();
        before_update.writes = {update(table, row, 3, 2)};
        commit_or_fail({update(table, row, 3, 1)});
        if (c.checkpoint) {
            auto flushed = flush_database(*database_);
            ASSERT_TRUE(flushed.has_value()) << flushed.error().message();
        }
        auto lost_row = commit_transaction(before_update);
        ASSERT_FALSE(lost_row.has_value());
        EXPECT_EQ(lost_row.error().kind(), ErrorKind::Conflict) << lost_row.error().message();

        // Begun after the update, a writer of another loaded row commits.
        commit_or_fail({remove(table, loaded.inserted_row_ids[4])});
        const VisibleRows now = rows(table);
        EXPECT_EQ(now.size(), static_cast<std::size_t>(kLoadRows - 1));
        EXPECT_EQ(now.count(4), 0u);
        EXPECT_EQ(now.at(3).second, 1);
    }
}

// A spilled load of more rows than a task of the run writer reads (several
// tasks and a part of one) keeps every row's id, value and key: each key is
// its row's (an insert of it takes that row over, leaving one row a key),
// as committed and as replayed from the log after a crash.
TEST_F(SpilledCommitReads, ALargeSpilledLoadKeepsEveryRowIdValueAndKey) {
    constexpr std::int64_t kRows = 16 * 8192 + 3000;
    const std::uint64_t table_id = create("wide");
    database_->set_spill_threshold(0);
    std::vector<StagedWrite> load;
    load.reserve(kRows);
    for (std::int64_t key = 0; key < kRows; ++key) load.push_back(insert(table_id, key * 3, key ^ 0x5a5a));
    const CommitSummary loaded = commit_or_fail(std::move(load));
    database_->set_spill_threshold(kDefaultSpillThreshold);
    ASSERT_EQ(run_count(table_id), 1u);
    ASSERT_EQ(loaded.inserted_row_ids.size(), static_cast<std::size_t>(kRows));
    VisibleRows expected;
    for (std::int64_t key = 0; key < kRows; ++key) {
        EXPECT_EQ(loaded.inserted_row_ids[key], loaded.inserted_row_ids[0] + key) << key;
        expected[key * 3] = {loaded.inserted_row_ids[key], key ^ 0x5a5a};
    }
    History h;
    h.table_id = table_id;
    h.row_ids = loaded.inserted_row_ids;
    EXPECT_EQ(read_at(h, core().data_version()).scanned, std::optional<VisibleRows>(expected));
    // The rows as a scan sees them now: every one, none merged by key.
    const auto visible = [&] {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        auto rows = collect_visible_rows_now(*lock_table(*handle).share(), *core().read_point_at(core().data_version()));
        EXPECT_TRUE(rows.has_value()) << rows.error().message();
        return rows ? *rows : std::vector<Row>();
    };
    // Every key taken over in one commit, by the keys the load noted: each
    // loaded row is replaced by its key's new row, none is left beside it
    // and none is removed twice.
    std::vector<StagedWrite> again;
    again.reserve(kRows);
    for (std::int64_t key = 0; key < kRows; ++key) again.push_back(insert(table_id, key * 3, key + 1));
    const CommitSummary taken = commit_or_fail(std::move(again));
    ASSERT_EQ(taken.inserted_row_ids.size(), static_cast<std::size_t>(kRows));
    for (std::int64_t key = 0; key < kRows; ++key) expected[key * 3] = {taken.inserted_row_ids[key], key + 1};
    std::vector<Row> rows = visible();
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(keyed(rows), expected);

    reopen_after_crash();
    rows = visible();
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(keyed(rows), expected);
}

// The zstd frames of each of a table's runs' first page of `column`.
std::vector<std::size_t> first_page_frames(const TableEngine& table, std::uint16_t column) {
    std::vector<std::size_t> out;
    for (const RunRef& ref : table.files().run_refs) {
        auto run = open_table_run(table, ref.run_id);
        EXPECT_TRUE(run.has_value()) << run.error().message();
        if (!run) continue;
        auto page = PageCache::read_page_bytes(*run, column, 0);
        EXPECT_TRUE(page.has_value()) << page.error().message();
        if (!page || page->empty()) continue;
        std::size_t frames = 0;
        for (std::size_t at = 1; at < page->size(); ++frames) {
            const std::size_t len = ZSTD_findFrameCompressedSize(page->data() + at, page->size() - at);
            EXPECT_FALSE(ZSTD_isError(len));
            if (ZSTD_isError(len)) break;
            at += len;
        }
        out.push_back(frames);
    }
    return out;
}

// A spilled load, which its committer waits on, is written with one frame a
// page; the same rows flushed from the memtable, and then compacted, with the
// frames a point read enters. Every table reads the same rows.
TEST_F(SpilledCommitReads, ASpilledLoadHasOneFrameAPageAndFlushedAndCompactedRunsHaveFrames) {
    constexpr std::int64_t kRows = 20'000;
    const auto load = [](std::uint64_t table_id, std::int64_t from, std::int64_t to) {
        std::vector<StagedWrite> writes;
        for (std::int64_t key = from; key < to; ++key) writes.push_back(insert(table_id, key * 7, key ^ 0x3c3c));
        return writes;
    };
    const auto table_of = [&](std::uint64_t table_id) {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        return lock_table(*handle).share();
    };
    const auto values_of = [&](std::uint64_t table_id) {
        std::map<std::int64_t, std::int64_t> out;
        auto rows = collect_visible_rows_now(*table_of(table_id), *core().read_point_at(core().data_version()));
        EXPECT_TRUE(rows.has_value()) << rows.error().message();
        if (rows) {
            for (const Row& row : *rows) out[row.columns.at(1).as_int64()] = row.columns.at(2).as_int64();
        }
        return out;
    };
    std::map<std::int64_t, std::int64_t> expected;
    for (std::int64_t key = 0; key < kRows; ++key) expected[key * 7] = key ^ 0x3c3c;

    const std::uint64_t spilled = create("spilled");
    database_->set_spill_threshold(0);
    commit_or_fail(load(spilled, 0, kRows));
    database_->set_spill_threshold(kDefaultSpillThreshold);
    ASSERT_EQ(run_count(spilled), 1u);

    const std::uint64_t flushed = create("flushed");
    commit_or_fail(load(flushed, 0, kRows / 2));
    ASSERT_TRUE(flush_database(*database_).has_value());
    commit_or_fail(load(flushed, kRows / 2, kRows));
    ASSERT_TRUE(flush_database(*database_).has_value());
    ASSERT_EQ(run_count(flushed), 2u);
    ASSERT_EQ(run_count(spilled), 1u);

    for (const std::uint16_t column : {kRowIdColumn, std::uint16_t{1}, std::uint16_t{2}}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(first_page_frames(*table_of(spilled), column), std::vector<std::size_t>{1});
        for (const std::size_t frames : first_page_frames(*table_of(flushed), column)) EXPECT_GT(frames, 1u);
    }
    EXPECT_EQ(values_of(spilled), expected);
    EXPECT_EQ(values_of(flushed), expected);

    auto compacted = compact_table(*database_, "flushed");
    ASSERT_TRUE(compacted.has_value()) << compacted.error().message();
    ASSERT_EQ(run_count(flushed), 1u);
    for (const std::uint16_t column : {kRowIdColumn, std::uint16_t{1}, std::uint16_t{2}}) {
        SCOPED_TRACE(column);
        const std::vector<std::size_t> frames = first_page_frames(*table_of(flushed), column);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_GT(frames[0], 1u);
    }
    EXPECT_EQ(values_of(flushed), expected);
    reopen();
    EXPECT_EQ(values_of(spilled), expected);
    EXPECT_EQ(values_of(flushed), expected);
}

// Loads spilled at once by committers on their own threads share the run
// writer's threads: each commit waits for its own run, and every table ends
// with a run a load and every row its load inserted, none from another's.
TEST_F(SpilledCommitReads, LoadsSpilledAtOnceFromSeveralThreadsEachLandWhole) {
    constexpr int kTables = 4;
    constexpr int kLoads = 3;
    constexpr std::int64_t kRows = 2 * 8192 + 17;
    std::vector<std::uint64_t> tables;
    for (int t = 0; t < kTables; ++t) tables.push_back(create("concurrent" + std::to_string(t)));
    database_->set_spill_threshold(0);
    std::vector<std::vector<CommitSummary>> loaded(kTables);
    std::vector<std::thread> committers;
    for (int t = 0; t < kTables; ++t) {
        committers.emplace_back([&, t] {
            for (int l = 0; l < kLoads; ++l) {
                std::vector<StagedWrite> load;
                load.reserve(kRows);
                for (std::int64_t i = 0; i < kRows; ++i) load.push_back(insert(tables[t], l * kRows + i, t * 1000 + l));
                loaded[t].push_back(commit_or_fail(std::move(load)));
            }
        });
    }
    for (std::thread& committer : committers) committer.join();
    database_->set_spill_threshold(kDefaultSpillThreshold);
    for (int t = 0; t < kTables; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(run_count(tables[t]), static_cast<std::size_t>(kLoads));
        VisibleRows expected;
        for (int l = 0; l < kLoads; ++l) {
            ASSERT_EQ(loaded[t][l].inserted_row_ids.size(), static_cast<std::size_t>(kRows));
            for (std::int64_t i = 0; i < kRows; ++i) {
                expected[l * kRows + i] = {loaded[t][l].inserted_row_ids[i], t * 1000 + l};
            }
        }
        EXPECT_EQ(rows(tables[t]), expected);
    }
}

}  // namespace
}  // namespace rerazuder::core
