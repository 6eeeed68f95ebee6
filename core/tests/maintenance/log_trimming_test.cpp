// The shared log is trimmed only where the database's files already hold
// what an open would replay: rows a table has not flushed keep their
// segment, and commits made while a reclamation runs survive a crash.

#include "core/src/maintenance/log_trimming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/maintenance/integrity_check.h"
#include "core/src/maintenance/storage_reclamation.h"
#include "core/tests/maintenance/maintenance_fixture.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using maintenance_test::expected_rows;
using maintenance_test::MaintenanceDatabase;

// What an open that writes does at its first frame: its new segment made
// and named by the head, with its generation, closing the one before.
void start_new_segment(const DatabaseCore& core) {
    WalLock& log = *core.log();
    std::lock_guard appending(log.mutex);
    auto started = log.wal.advance_generation(log.wal.generation());
    ASSERT_TRUE(started.has_value()) << started.error().message();
}

std::uint64_t trim(const MaintenanceDatabase& db) {
    auto trimmed = trim_covered_log(db.core(), 0);
    EXPECT_TRUE(trimmed.has_value()) << trimmed.error().message();
    return trimmed.value_or(0);
}

// Tables t and other, t's rows 1..`last` in a closed segment and in no run:
// the reopen's first commit closes their segment and recovery puts them back
// in memory only. A later closed segment holds other's row 1, flushed, and
// carries the newest commit time, so only the coverage of the files can keep
// the first.
void rows_of_t_only_in_a_closed_segment(MaintenanceDatabase& db, std::int64_t last) {
    db.add_table("t");
    db.add_table("other");
    db.commit_rows("t", 1, last);
    db.crash_and_reopen();
    db.commit_rows("other", 1, 1);
    db.flush("other");
    db.crash_and_reopen();
    start_new_segment(db.core());
}

TEST(LogTrimmingTest, UnflushedRowsKeepTheirClosedSegmentUntilTheTableFlushes) {
    MaintenanceDatabase db;
    rows_of_t_only_in_a_closed_segment(db, 5);
    const std::size_t segments = db.log_segments();
    ASSERT_EQ(segments, 3u);

    EXPECT_EQ(trim(db), 0u);
    EXPECT_EQ(db.log_segments(), segments);
    db.crash_and_reopen();
    EXPECT_EQ(db.rows("t"), expected_rows(1, 5));

    // Once the rows are in a run their segment can go, and so can the one
    // with the newest commit time: the clock floor keeps it for the next
    // open's clock.
    db.flush("t");
    EXPECT_EQ(trim(db), 2u);
    db.crash_and_reopen();
    EXPECT_EQ(db.rows("t"), expected_rows(1, 5));
    EXPECT_EQ(db.rows("other"), expected_rows(1, 1));
}

// A checkpoint of `table` that writes its run and fails before its manifest.
void fail_checkpoint_at_manifest(MaintenanceDatabase& db, const std::string& table) {
    fault::testing::InjectionScope injection;
    fault::testing::arm("table.checkpoint.manifest", fault::FailAction{});
    auto handle = table_handle(db.database(), table);
    ASSERT_TRUE(handle.has_value()) << handle.error().message();
    TableLockGuard guard = lock_table(*handle);
    TableEngine& engine = table_engine_make_mut(guard);
    engine.set_flush_threshold(1);
    EXPECT_FALSE(checkpoint_table(engine, *primary_key_index_maintenance()).has_value());
}

// The trim takes each table's flushed epoch from what this process last
// published or read of its manifest: a checkpoint's manifest, the one the
// mount read, and after a checkpoint that failed at its manifest, the older
// one still on disk.
TEST(LogTrimmingTest, TheFlushedEpochOnDiskIsTheOneLastPublishedOrRead) {
    struct Case {
        const char* name;
        // Runs on the database whose closed segment holds t's rows 1..3,
        // which no run holds.
        void (*act)(MaintenanceDatabase&);
        std::uint64_t trimmed;
    };
    const Case cases[] = {
        {"checkpoint", [](MaintenanceDatabase& db) { db.flush("t"); }, 2},
        {"checkpoint then reopen",
         [](MaintenanceDatabase& db) {
             db.flush("t");
             db.crash_and_reopen();
         },
         2},
        {"failed manifest publication", [](MaintenanceDatabase& db) { fail_checkpoint_at_manifest(db, "t"); }, 0},
        {"failed then done",
         [](MaintenanceDatabase& db) {
             fail_checkpoint_at_manifest(db, "t");
             db.commit_rows("t", 4, 4);
             db.flush("t");
         },
         2},
        {"no write", [](MaintenanceDatabase&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaintenanceDatabase db;
        rows_of_t_only_in_a_closed_segment(db, 3);
        ASSERT_EQ(db.log_segments(), 3u);
        c.act(db);
        EXPECT_EQ(trim(db), c.trimmed);
        // A second trim finds nothing more to remove.
        EXPECT_EQ(trim(db), 0u);
        db.crash_and_reopen();
        EXPECT_EQ(db.rows("other"), expected_rows(1, 1));
        auto rows = db.rows("t");
        rows.erase(4);
        EXPECT_EQ(rows, expected_rows(1, 3));
    }
}

TEST(LogTrimmingTest, ATableThatNeverFlushedHoldsTheTrimBackForEveryone) {
    MaintenanceDatabase db;
    db.add_table("flushed");
    db.add_table("pending");
    db.commit_rows("flushed", 1, 3);
    db.commit_rows("pending", 1, 3);
    db.crash_and_reopen();
    db.flush("flushed");
    db.commit_rows("flushed", 4, 4);
    db.crash_and_reopen();
    db.flush("flushed");

    EXPECT_EQ(trim(db), 0u);
    db.crash_and_reopen();
    EXPECT_EQ(db.rows("flushed"), expected_rows(1, 4));
    EXPECT_EQ(db.rows("pending"), expected_rows(1, 3));
}

// Commits run beside reclamation passes that trim the log; after a crash the
// reopened database has every committed row.
TEST(LogTrimmingTest, CommitsDuringReclamationSurviveACrash) {
    MaintenanceDatabase db;
    db.add_table("t");
    // Each reopen closes a segment that holds a commit (an open takes up an
    // active segment that holds nothing): three closed segments, all flushed.
    for (const auto& [first, last] : {std::pair<std::int64_t, std::int64_t>{1, 2}, {3, 3}, {4, 5}}) {
        db.commit_rows("t", first, last);
        db.flush("t");
        db.crash_and_reopen();
    }

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (std::int64_t k = 6; k <= 80; ++k) {
            db.commit_rows("t", k, k);
            if (k % 20 == 0) db.flush("t");
        }
        writing = false;
    });
    std::uint64_t reclaimed = 0;
    const auto reclaim = [&] {
        ReclamationRequest request;
        request.wal_segments_to_keep = 0;
        auto outcome = reclaim_storage(db.database(), request);
        EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
        if (outcome) reclaimed += outcome->reclaimed;
    };
    do {
        reclaim();
    } while (writing);
    writer.join();
    reclaim();
    // The closed segments were all covered once a commit carried a newer
    // commit time than theirs.
    EXPECT_GE(reclaimed, 3u);

    db.crash_and_reopen();
    EXPECT_EQ(db.rows("t"), expected_rows(1, 80));
}

// A log whose first segment was deleted by hand lost committed rows no file
// holds: the open refuses it, naming the segment, and the integrity check
// reports it. A trim records that it happened, so a trimmed log opens.
TEST(LogTrimmingTest, ALogCutAtItsFrontIsRefusedWhileATrimmedOneOpens) {
    const std::string missing = "_wal/seg-000000.wal";
    {
        MaintenanceDatabase db;
        db.add_table("t");
        db.commit_rows("t", 1, 1);
        // Two crashes leave segment 0 closed behind a newer one, its commit
        // in no checkpoint (a clean close would checkpoint and trim).
        db.crash_and_reopen();
        start_new_segment(db.core());
        db.crash();
        std::filesystem::remove(db.root().dir().at(missing));
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto cut = db.root().open();
            ASSERT_FALSE(cut.has_value());
            EXPECT_EQ(cut.error().kind(), ErrorKind::CorruptWal);
            EXPECT_NE(cut.error().message().find("WAL segment seg-000000.wal is missing"), std::string::npos)
                << cut.error().message();
            ASSERT_NE(cut.error().damage(), nullptr);
            EXPECT_EQ(cut.error().damage()->path, db.root().dir().at(missing));
        }
    }
    {
        MaintenanceDatabase db;
        db.add_table("t");
        db.commit_rows("t", 1, 1);
        db.crash_and_reopen();
        start_new_segment(db.core());
        std::filesystem::remove(db.root().dir().at(missing));
        auto findings = check_database(db.core());
        ASSERT_TRUE(findings.has_value()) << findings.error().message();
        ASSERT_EQ(findings->size(), 1u);
        EXPECT_NE((*findings)[0].message.find("WAL segment seg-000000.wal is missing"), std::string::npos)
            << (*findings)[0].message;
    }
    {
        MaintenanceDatabase db;
        db.add_table("t");
        db.add_table("other");
        db.commit_rows("t", 1, 3);
        db.flush("t");
        db.crash_and_reopen();
        // A later segment carries the newest commit time, which stays.
        db.commit_rows("other", 1, 1);
        db.flush("other");
        db.crash_and_reopen();
        EXPECT_GE(trim(db), 1u);
        EXPECT_FALSE(db.root().dir().has(missing));
        EXPECT_TRUE(db.root().dir().has("_meta/replication_wal_floor"));
        db.crash_and_reopen();
        EXPECT_EQ(db.rows("t"), expected_rows(1, 3));
        auto findings = check_database(db.core());
        ASSERT_TRUE(findings.has_value()) << findings.error().message();
        EXPECT_TRUE(findings->empty());
    }
}

// Segments that held no commit went without a floor before trims recorded
// one always; such a root still opens.
// An encrypted log starts a new segment at every open that writes (a plain
// one takes up an active segment that holds nothing), which leaves segments
// without commits behind.
TEST(LogTrimmingTest, ALogTrimmedOfSegmentsWithoutCommitsOpensWithoutAFloor) {
    open_test::ScratchRoot root;
    const RootKeyCell key = open_test::test_key(7);
    {
        auto created = root.create(key);
        ASSERT_TRUE(created.has_value()) << created.error().message();
        open_test::close_or_fail(*created);
    }
    for (int open = 0; open < 2; ++open) {
        auto again = root.open(key);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        start_new_segment((*again)->core());
        open_test::close_or_fail(*again);
    }
    // The closes trimmed the segments and recorded floors; as an older
    // engine left such a root, the floors go, and so does every segment but
    // the newest.
    std::vector<std::string> segments = root.dir().names("_wal");
    std::sort(segments.begin(), segments.end());
    ASSERT_FALSE(segments.empty());
    segments.pop_back();
    for (const std::string& name : segments) std::filesystem::remove(root.dir().at("_wal/" + name));
    std::filesystem::remove(root.dir().at("_meta/replication_wal_floor"));
    std::filesystem::remove(root.dir().at("_meta/clock_floor"));
    ASSERT_FALSE(root.dir().has("_wal/seg-000000.wal"));
    ASSERT_FALSE(root.dir().has("_meta/replication_wal_floor"));
    auto opened = root.open(key);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    open_test::close_or_fail(*opened);
}

}  // namespace
}  // namespace rerazuder::core
