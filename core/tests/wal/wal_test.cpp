#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include <sys/stat.h>

#include "core/src/durable_file/reading.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/replication_files.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal.h"
#include "core/tests/wal/wal_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using wal_test::commit_txn;
using wal_test::ScratchDir;
using wal_test::segment_path;

std::vector<uint64_t> committed_epochs(const std::vector<WalRecord>& plan) {
    std::vector<uint64_t> out;
    for (const WalRecord& r : plan) {
        if (const auto* c = r.op.get_if<Op::TxnCommit>()) out.push_back(c->epoch);
    }
    return out;
}

struct WalFixture : ::testing::Test {
    ScratchDir dir;
    DurableDir root = dir.root();

    Wal reopen(WalOptions options = {}) {
        auto plan = Wal::plan_open(root, std::nullopt);
        EXPECT_TRUE(plan.has_value()) << plan.error().message();
        auto wal = Wal::open(root, 0, std::nullopt, *plan, options);
        EXPECT_TRUE(wal.has_value()) << wal.error().message();
        return std::move(*wal);
    }
    std::vector<WalRecord> plan() {
        auto p = Wal::plan_recovery(root, std::nullopt);
        EXPECT_TRUE(p.has_value()) << p.error().message();
        return p.value_or(std::vector<WalRecord>{});
    }
};

TEST_F(WalFixture, UnsyncedFramesAreCutAtOpenAndSequencesContinue) {
    uintmax_t durable = 0;
    {
        // The head published at every sync names exactly what was synced.
        WalOptions every_sync;
        every_sync.head_publish_bytes = 0;
        auto wal = Wal::create(root, 0, std::nullopt, every_sync);
        ASSERT_TRUE(wal.has_value());
        commit_txn(*wal, 1, 1);
        EXPECT_EQ(*wal->sync(), 3u);
        // The head's length: the file holds zeros reserved past it.
        durable = (*read_wal_head(root, std::nullopt))->durable_length;
        commit_txn(*wal, 2, 2);  // never synced: lost
        ASSERT_TRUE(wal->write_frame(3, wal_test::put_op(1)).has_value());
    }
    EXPECT_EQ(committed_epochs(plan()), (std::vector<uint64_t>{1}));
    auto wal = reopen();
    EXPECT_EQ(wal.active_segment(), 1u);
    EXPECT_EQ(std::filesystem::file_size(segment_path(dir, 0)), durable);
    EXPECT_EQ(wal.next_sequence(), 4u);
    EXPECT_EQ(wal.durable_watermark(), 3u);
    // Nothing appended since open: the watermark stays.
    EXPECT_EQ(*wal.sync(), 3u);
    commit_txn(wal, 4, 2);
    ASSERT_TRUE(wal.sync().has_value());
    EXPECT_EQ(committed_epochs(plan()), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(plan().back().sequence, 6u);
}

// The open goes on from what planning read and does not read the log again;
// a log another handle changed in between is refused, not opened over.
TEST_F(WalFixture, AnOpenRefusesALogChangedSincePlanning) {
    {
        auto wal = Wal::create(root, 0, std::nullopt);
        ASSERT_TRUE(wal.has_value());
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE(wal->sync().has_value());
    }
    auto planned = Wal::plan_open(root, std::nullopt);
    ASSERT_TRUE(planned.has_value()) << planned.error().message();
    {
        auto other_plan = Wal::plan_open(root, std::nullopt);
        ASSERT_TRUE(other_plan.has_value()) << other_plan.error().message();
        auto other = Wal::open(root, 0, std::nullopt, *other_plan);
        ASSERT_TRUE(other.has_value()) << other.error().message();
        commit_txn(*other, 2, 2);
        ASSERT_TRUE(other->sync().has_value());
    }
    auto stale = Wal::open(root, 0, std::nullopt, *planned);
    ASSERT_FALSE(stale.has_value());
    EXPECT_THAT(stale.error().message(), ::testing::HasSubstr("WAL changed after recovery planning"));
    // The refused open left the log as the other handle wrote it.
    EXPECT_EQ(committed_epochs(plan()), (std::vector<uint64_t>{1, 2}));
    auto wal = reopen();
    EXPECT_EQ(wal.next_sequence(), 7u);
}

TEST_F(WalFixture, FaultPointsLeaveTheLogConsistent) {
    fault::testing::InjectionScope injection;
    auto wal = Wal::create(root, 0, std::nullopt);
    ASSERT_TRUE(wal.has_value());
    ASSERT_TRUE(wal->sync().has_value());

    fault::testing::arm("wal.append.before", fault::FailAction{}, 1);
    auto before = wal->append(1, wal_test::put_op(1));
    ASSERT_FALSE(before.has_value());
    EXPECT_NE(before.error().message().find("injected fault at `wal.append.before`"), std::string::npos);
    EXPECT_EQ(wal->next_sequence(), 1u);

    // After the frame is buffered: the sequence is consumed, the frame kept.
    fault::testing::arm("wal.append.after", fault::FailAction{}, 1);
    ASSERT_FALSE(wal->append(1, wal_test::put_op(1)).has_value());
    EXPECT_EQ(*wal->append(1, wal_test::put_op(1)), 2u);
    ASSERT_TRUE(wal->write_frame(1, Op{Op::TxnCommit{1, {}}}).has_value());

    const auto head_before = wal_test::read_bytes(dir.file(kWalHeadPath));
    for (const char* point : {"wal.fsync.before", "wal.fsync.after"}) {
        fault::testing::arm(point, fault::FailAction{}, 1);
        ASSERT_FALSE(wal->sync().has_value());
        EXPECT_EQ(wal_test::read_bytes(dir.file(kWalHeadPath)), head_before) << point;
        // Before the segment's flush nothing reached the file; once it is
        // flushed its frames are committed, though the sync then failed.
        EXPECT_EQ(plan().size(), std::string(point) == "wal.fsync.before" ? 0u : 3u) << point;
    }
    EXPECT_EQ(*wal->sync(), 3u);
    auto records = plan();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sequence, 1u);
}

TEST_F(WalFixture, RotationKeepsSyncCheapAndReclaimKeepsRecoveryWithinBudget) {
    WalOptions small{1 << 20, 30};
    auto created = Wal::create(root, 0, std::nullopt, small);
    ASSERT_TRUE(created.has_value());
    Wal wal = std::move(*created);
    uint64_t epoch = 0;
    for (uint64_t txn = 1; txn <= 100; ++txn) {
        commit_txn(wal, txn, ++epoch);
        ASSERT_TRUE(wal.sync().has_value());
        if (*wal.closed_segments_exceed(2)) {
            auto deleted = wal.reclaim_segments(UINT64_MAX, 2);
            ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
        }
    }
    // 300 frames rotated every 30: the log moved on and old segments went.
    EXPECT_GE(wal.active_segment(), 9u);
    auto segments = scan_wal_segments(wal.log_dir());
    ASSERT_TRUE(segments.has_value());
    EXPECT_LE(segments->size(), 4u);
    auto records = plan();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().sequence, 300u);
    // The floor names the newest commit whose records were reclaimed.
    auto floor = read_replication_wal_floor(dir.root());
    ASSERT_TRUE(floor.has_value());
    EXPECT_EQ(*floor + 1, committed_epochs(records).front());
    Wal again = reopen(small);
    EXPECT_EQ(again.next_sequence(), 301u);
}

// Transactions of pieces larger than the writer's buffer, whose hashing
// goes on beside the sync: each rotation links the next segment to the
// closed one's whole file, and each published head names its segment's
// digest, as the reopen, which checks both, finds.
TEST(WalLargePieces, HashedBesideTheSyncTheyLeaveHeadsAndLinksRight) {
    struct Case {
        const char* name;
        WalOptions options;
        bool publish;
    };
    const std::vector<Case> cases = {
        {"a rotation at each sync", WalOptions{1 << 20, 1000, 0}, false},
        {"a head published at each sync", WalOptions{1 << 30, 1000, 0}, true},
        {"plain syncs, the head at close", WalOptions{1 << 30, 1000, 1 << 30}, false},
    };
    const size_t large = (size_t{2} << 20) + 3;
    for (const Case& c : cases) {
        ScratchDir dir;
        const DurableDir root = dir.root();
        {
            auto created = Wal::create(root, 0, std::nullopt, c.options);
            ASSERT_TRUE(created.has_value()) << c.name << ": " << created.error().message();
            Wal wal = std::move(*created);
            for (uint64_t txn = 1; txn <= 3; ++txn) {
                for (uint64_t piece = 0; piece < 2; ++piece) {
                    Op op{Op::Put{txn, std::vector<uint8_t>(large, static_cast<uint8_t>(txn * 2 + piece))}};
                    ASSERT_TRUE(wal.append(txn, std::move(op)).has_value()) << c.name;
                }
                ASSERT_TRUE(wal.write_frame(txn, Op{Op::CommitTimestamp{txn * 1000}}).has_value()) << c.name;
                ASSERT_TRUE(wal.write_frame(txn, Op{Op::TxnCommit{txn, {}}}).has_value()) << c.name;
                auto synced = c.publish ? wal.sync_and_publish() : wal.sync();
                ASSERT_TRUE(synced.has_value()) << c.name << ": " << synced.error().message();
            }
        }
        auto recovered = Wal::plan_recovery(root, std::nullopt);
        ASSERT_TRUE(recovered.has_value()) << c.name << ": " << recovered.error().message();
        const std::vector<WalRecord>& records = *recovered;
        ASSERT_EQ(records.size(), 12u) << c.name;
        EXPECT_EQ(committed_epochs(records), (std::vector<uint64_t>{1, 2, 3})) << c.name;
        const auto* last_put = records[9].op.get_if<Op::Put>();
        ASSERT_NE(last_put, nullptr) << c.name;
        EXPECT_EQ(last_put->rows, std::vector<uint8_t>(large, 7)) << c.name;
        auto planned = Wal::plan_open(root, std::nullopt);
        ASSERT_TRUE(planned.has_value()) << c.name << ": " << planned.error().message();
        auto again = Wal::open(root, 0, std::nullopt, *planned, c.options);
        ASSERT_TRUE(again.has_value()) << c.name << ": " << again.error().message();
        EXPECT_EQ(again->next_sequence(), 13u) << c.name;
    }
}

// A digest the writer computed stands for a segment's bytes only while what
// is asked is what it hashed: the prefix of exactly its length, or a whole
// file still that long. Anything else is hashed from the file.
TEST_F(WalFixture, AKnownDigestIsGivenOnlyForTheBytesItCovers) {
    {
        auto wal = Wal::create(root, 0, std::nullopt, WalOptions{1 << 20, 6, 0});
        ASSERT_TRUE(wal.has_value());
        for (uint64_t txn = 1; txn <= 3; ++txn) {
            commit_txn(*wal, txn, txn);
            ASSERT_TRUE(wal->sync().has_value());
        }
    }
    auto log_dir = open_durable_dir(root, "_wal");
    ASSERT_TRUE(log_dir.has_value());
    const std::string path = segment_path(dir, 0);
    const uint64_t size = std::filesystem::file_size(path);
    const auto prefix = [&](uint64_t length) {
        auto file = open_checked_durable_file_for_read(*log_dir, segment_file_name(0));
        EXPECT_TRUE(file.has_value());
        return *prefix_digest(std::move(*file), path, length);
    };
    const Digest32 whole = *segment_digest(*log_dir, 0);
    Digest32 marker{};
    marker.fill(0xab);
    struct Case {
        const char* name;
        std::optional<uint64_t> length;
        bool whole_file_too;
        uint64_t known_length;
        Digest32 expected;
    };
    const std::vector<Case> cases = {
        {"whole file of the length written", std::nullopt, false, size, marker},
        {"whole file of another length", std::nullopt, false, size - 1, whole},
        {"prefix of the length written", size, false, size, marker},
        {"shorter prefix", 100, false, size, prefix(100)},
        {"prefix read with the whole file", size, true, size, whole},
        {"shorter prefix read with the whole file", 100, true, size, prefix(100)},
    };
    for (const Case& c : cases) {
        SegmentDigestJob job{0, c.length, c.whole_file_too, KnownSegmentDigest{0, c.known_length, marker}};
        SegmentDigests digests(*log_dir, {job});
        auto got = digests.take(0, c.length);
        ASSERT_TRUE(got.has_value()) << c.name;
        ASSERT_TRUE(got->has_value()) << c.name << ": " << got->error().message();
        EXPECT_EQ(**got, c.expected) << c.name;
        // The whole file's digest comes from the same read, whether a thread
        // or the one taking the prefix made it.
        const std::optional<SegmentFileDigest> file = digests.take_whole_file(0);
        ASSERT_EQ(file.has_value(), c.whole_file_too) << c.name;
        if (file) {
            EXPECT_EQ(file->size, size) << c.name;
            EXPECT_EQ(file->digest, whole) << c.name;
        }
    }
}

// A trim takes the digests of the segments its own log wrote from the
// writer, and still refuses segments changed on disk since: by their
// frames' checks, or by the digest of a file whose length changed.
TEST_F(WalFixture, ATrimOfItsOwnSegmentsRefusesThemOnceChanged) {
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> damage;
        std::string message;  // empty: the trim succeeds
    };
    const std::vector<Case> cases = {
        {"as written", [](const ScratchDir&) {}, ""},
        {"closed segment byte", [](const ScratchDir& d) { wal_test::flip_byte(segment_path(d, 0), 70); },
         "corrupt wal record at offset 62: crc mismatch"},
        // The trim leaves the rows out of the records it reads, not out of
        // the frames' checks.
        {"closed segment row byte", [](const ScratchDir& d) { wal_test::flip_byte(segment_path(d, 0), 126); },
         "corrupt wal record at offset 62: crc mismatch"},
        {"closed segment grown",
         [](const ScratchDir& d) {
             auto bytes = wal_test::read_bytes(segment_path(d, 0));
             bytes.push_back(0);
             wal_test::write_bytes(segment_path(d, 0), bytes);
         },
         "corrupt wal record at offset 30: WAL segment 1 does not authenticate segment 0"},
        // The active segment is hashed as before, its whole file with its prefix.
        {"active segment byte", [](const ScratchDir& d) { wal_test::flip_byte(segment_path(d, 2), 70); },
         "corrupt wal record at offset 242: durable WAL prefix hash differs from WAL head"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        auto created = Wal::create(scratch.root(), 0, std::nullopt, WalOptions{1 << 20, 6, 0});
        ASSERT_TRUE(created.has_value());
        Wal wal = std::move(*created);
        for (uint64_t txn = 1; txn <= 5; ++txn) {
            commit_txn(wal, txn, txn);
            ASSERT_TRUE(wal.sync().has_value());
        }
        ASSERT_EQ(wal.active_segment(), 2u) << c.name;
        c.damage(scratch);
        auto deleted = wal.reclaim_segments(UINT64_MAX, 0);
        if (c.message.empty()) {
            ASSERT_TRUE(deleted.has_value()) << c.name << ": " << deleted.error().message();
            EXPECT_EQ(*deleted, 2u) << c.name;
            continue;
        }
        ASSERT_FALSE(deleted.has_value()) << c.name;
        EXPECT_EQ(deleted.error().message(), c.message) << c.name;
        auto segments = scan_wal_segments(wal.log_dir());
        ASSERT_TRUE(segments.has_value());
        EXPECT_EQ(*segments, (std::vector<uint64_t>{0, 1, 2})) << c.name;
    }
}

// A trim reads its log's records with their rows left out and judges them
// by their tables, transactions and epochs: a closed segment goes only when
// the files cover every transaction it holds.
TEST_F(WalFixture, ATrimRemovesAClosedSegmentOnlyWhenTheFilesCoverIt) {
    struct Case {
        const char* name;
        std::map<uint64_t, uint64_t> checkpoints;
        bool without_outcome;  // a transaction of this open not yet committed
        uint64_t deleted;
    };
    const std::vector<Case> cases = {
        {"every table checkpointed", {{1, 2}, {2, 2}}, false, 1},
        {"the second table behind its commit", {{1, 2}, {2, 1}}, false, 0},
        {"the first table behind its commit", {{1, 0}, {2, 2}}, false, 0},
        {"a transaction without an outcome", {{1, 2}, {2, 2}}, true, 0},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        auto created = Wal::create(scratch.root(), 0, std::nullopt, WalOptions{1 << 20, 1000, 0});
        ASSERT_TRUE(created.has_value());
        Wal wal = std::move(*created);
        // Rows long enough to be written from where the record holds them.
        for (uint64_t table = 1; table <= 2; ++table) {
            ASSERT_TRUE(wal.append(table, wal_test::put_op(table, 5'000)).has_value());
            ASSERT_TRUE(wal.write_frame(table, Op{Op::CommitTimestamp{table * 1000}}).has_value());
            ASSERT_TRUE(wal.write_frame(table, Op{Op::TxnCommit{table, {}}}).has_value());
        }
        if (c.without_outcome) ASSERT_TRUE(wal.append(3, wal_test::put_op(1)).has_value());
        ASSERT_TRUE(wal.sync().has_value());
        auto closed = wal.close_active_segment(0);
        ASSERT_TRUE(closed.has_value() && *closed) << c.name;
        const LogCoverage coverage{2, c.checkpoints, 0};
        auto deleted = wal.reclaim_segments(UINT64_MAX, 0, &coverage);
        ASSERT_TRUE(deleted.has_value()) << c.name << ": " << deleted.error().message();
        EXPECT_EQ(*deleted, c.deleted) << c.name;
    }
}

// A sync leaves zeros past the frames of the active segment, so that the
// commits after it overwrite bytes the file holds and their flushes keep its
// length. Nothing reads them: the state a crash leaves (a copy taken while
// the log is open) plans and opens with every commit, its head's segment cut
// back to the head. A closed segment, and the segments of a closed log, hold
// their frames alone.
TEST_F(WalFixture, ZerosReservedPastTheFramesAreNeverReadNorKept) {
    // The head published at every sync: the zeros lie past its length.
    const WalOptions small{4096, 1000, 0};
    ScratchDir crashed;
    const DurableDir crashed_root = crashed.root();
    const auto durable_length = [](const DurableDir& at) -> uint64_t {
        auto head = read_wal_head(at, std::nullopt);
        EXPECT_TRUE(head.has_value() && head->has_value());
        return head.has_value() && head->has_value() ? (*head)->durable_length : 0;
    };
    const auto zeros_past = [](const std::string& path, uint64_t length) {
        const std::vector<uint8_t> bytes = wal_test::read_bytes(path);
        return bytes.size() > length && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end(),
                                                     [](uint8_t b) { return b == 0; });
    };
    uint64_t txn = 0;
    const auto commit_next = [&txn](Wal& wal) {
        ++txn;
        commit_txn(wal, txn, txn);
    };
    {
        auto wal = Wal::create(root, 0, std::nullopt, small);
        ASSERT_TRUE(wal.has_value());
        commit_next(*wal);
        ASSERT_TRUE(wal->sync().has_value());
        EXPECT_TRUE(zeros_past(segment_path(dir, 0), durable_length(root)));
        // On to a rotation, then one commit more in the next segment.
        while (wal->active_segment() == 0) {
            commit_next(*wal);
            ASSERT_TRUE(wal->sync().has_value());
        }
        commit_next(*wal);
        ASSERT_TRUE(wal->sync().has_value());
        EXPECT_TRUE(zeros_past(segment_path(dir, 1), durable_length(root)));
        std::filesystem::copy(dir.path(), crashed.path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        commit_next(*wal);
        ASSERT_TRUE(wal->sync().has_value());
    }
    EXPECT_EQ(std::filesystem::file_size(segment_path(dir, 1)), durable_length(root));
    // Planning hashes the closed segment whole against the link in the next
    // one's header: no zeros are left in it.
    EXPECT_EQ(committed_epochs(plan()).size(), txn);

    auto planned = Wal::plan_open(crashed_root, std::nullopt);
    ASSERT_TRUE(planned.has_value()) << planned.error().message();
    EXPECT_EQ(committed_epochs(planned->records).size(), txn - 1);
    {
        auto reopened = Wal::open(crashed_root, 0, std::nullopt, *planned, small);
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        EXPECT_EQ(std::filesystem::file_size(crashed.file("_wal/" + segment_file_name(1))),
                  planned->layout.head->durable_length);
        commit_next(*reopened);
        ASSERT_TRUE(reopened->sync().has_value());
    }
    auto replanned = Wal::plan_recovery(crashed_root, std::nullopt);
    ASSERT_TRUE(replanned.has_value()) << replanned.error().message();
    EXPECT_EQ(committed_epochs(*replanned).size(), txn - 1);
}

// A sync of a segment no frame was written to (the close of an open that
// appended nothing) reserves no zeros; the first frame's sync does.
TEST_F(WalFixture, ASyncWithoutFramesReservesNothing) {
    for (const bool publish : {false, true}) {
        ScratchDir scratch;
        DurableDir db = scratch.root();
        auto wal = Wal::create(db, 0, std::nullopt);
        ASSERT_TRUE(wal.has_value());
        ASSERT_TRUE((publish ? wal->sync_and_publish() : wal->sync()).has_value()) << publish;
        EXPECT_EQ(std::filesystem::file_size(segment_path(scratch, 0)), kSegmentHeaderSize) << publish;
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE((publish ? wal->sync_and_publish() : wal->sync()).has_value()) << publish;
        // Zeros reserved past one small frame reach far beyond it.
        EXPECT_GT(std::filesystem::file_size(segment_path(scratch, 0)), kSegmentHeaderSize + 32'768) << publish;
    }
}

// A sync, publishing or not, when nothing was appended since the head was
// published (the close of an open that wrote nothing) writes neither the
// segment nor the head: the head keeps its file (a publication swaps it
// with the spare), and the frames written next are synced, named and
// recovered as before.
TEST(WalSyncWithNothingNew, LeavesSegmentAndHeadAsTheyAre) {
    const auto reopened = [](const DurableDir& root, WalOptions options) {
        auto planned = Wal::plan_open(root, std::nullopt);
        EXPECT_TRUE(planned.has_value()) << planned.error().message();
        return Wal::open(root, 0, std::nullopt, *planned, options);
    };
    const auto committed = [](const DurableDir& root) {
        auto wal = Wal::create(root, 0, std::nullopt);
        if (wal) commit_txn(*wal, 1, 1);
        return wal;
    };
    const std::vector<std::pair<const char*, std::function<Result<Wal>(const DurableDir&)>>> cases = {
        {"created", [](const DurableDir& root) { return Wal::create(root, 0, std::nullopt); }},
        {"reopened over a commit",
         [&](const DurableDir& root) {
             {
                 auto wal = committed(root);
                 EXPECT_TRUE(wal && wal->sync().has_value());
             }
             return reopened(root, {});
         }},
        {"generation advanced",
         [&](const DurableDir& root) {
             {
                 auto wal = committed(root);
                 EXPECT_TRUE(wal && wal->sync().has_value());
             }
             auto wal = reopened(root, WalOptions{.head_at_generation = true});
             EXPECT_TRUE(wal && wal->advance_generation(3).has_value());
             return wal;
         }},
        {"head published after a commit",
         [&](const DurableDir& root) {
             auto wal = committed(root);
             EXPECT_TRUE(wal && wal->sync_and_publish().has_value());
             return wal;
         }},
        {"segment closed",
         [&](const DurableDir& root) {
             auto wal = committed(root);
             EXPECT_TRUE(wal && wal->sync().has_value());
             EXPECT_TRUE(wal && *wal->close_active_segment(0));
             return wal;
         }},
    };
    const auto inode_of = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    };
    for (const auto& [name, make] : cases) {
        ScratchDir scratch;
        const DurableDir root = scratch.root();
        auto wal = make(root);
        ASSERT_TRUE(wal.has_value()) << name << ": " << wal.error().message();
        const std::string head_path = scratch.file(kWalHeadPath);
        const std::string segment = segment_path(scratch, wal->active_segment());
        const auto head_inode = inode_of(head_path);
        const auto head_bytes = wal_test::read_bytes(head_path);
        const auto segment_bytes = wal_test::read_bytes(segment);
        const uint64_t watermark = wal->next_sequence() - 1;
        auto named = read_wal_head(root, std::nullopt);
        ASSERT_TRUE(named.has_value() && named->has_value()) << name;
        const uint64_t named_length = (*named)->durable_length;
        for (const bool publish : {false, true}) {
            auto synced = publish ? wal->sync_and_publish() : wal->sync();
            ASSERT_TRUE(synced.has_value()) << name << ": " << synced.error().message();
            EXPECT_EQ(*synced, watermark) << name;
            EXPECT_EQ(inode_of(head_path), head_inode) << name << " publish " << publish;
            EXPECT_EQ(wal_test::read_bytes(head_path), head_bytes) << name << " publish " << publish;
            EXPECT_EQ(wal_test::read_bytes(segment), segment_bytes) << name << " publish " << publish;
        }
        const uint64_t last = commit_txn(*wal, 9, 9);
        auto synced = wal->sync_and_publish();
        ASSERT_TRUE(synced.has_value()) << name << ": " << synced.error().message();
        EXPECT_EQ(*synced, last) << name;
        EXPECT_NE(inode_of(head_path), head_inode) << name;
        auto head = read_wal_head(root, std::nullopt);
        ASSERT_TRUE(head.has_value() && head->has_value()) << name;
        EXPECT_EQ((*head)->segment_number, wal->active_segment()) << name;
        EXPECT_GT((*head)->durable_length, named_length) << name;
        auto recovered = Wal::plan_recovery(root, std::nullopt);
        ASSERT_TRUE(recovered.has_value()) << name << ": " << recovered.error().message();
        EXPECT_EQ(committed_epochs(*recovered).back(), 9u) << name;
    }
}

TEST_F(WalFixture, ReclaimHonoursRetainAndMinimumSequence) {
    ASSERT_TRUE(Wal::create(root, 0, std::nullopt).has_value());
    std::vector<uint64_t> last_of_segment;
    uint64_t txn = 1;
    // The first open takes up the empty segment 0, each later one starts the
    // next: segments 0, 1, 2, 3 hold a commit each (the first not tracked);
    // the next open makes 4 active.
    for (int i = 0; i < 4; ++i) {
        Wal wal = reopen();
        const uint64_t last = commit_txn(wal, txn, txn);
        if (i > 0) last_of_segment.push_back(last);
        ++txn;
        ASSERT_TRUE(wal.sync().has_value());
    }
    Wal wal = reopen();
    EXPECT_TRUE(*wal.closed_segments_exceed(3));
    EXPECT_FALSE(*wal.closed_segments_exceed(4));
    // Segment 2 holds sequences up to last_of_segment[1]: it stays, so 3 does too.
    EXPECT_EQ(*wal.reclaim_segments(last_of_segment[1], 0), 2u);
    EXPECT_EQ(*wal.reclaim_segments(UINT64_MAX, 1), 1u);
    auto segments = scan_wal_segments(wal.log_dir());
    EXPECT_EQ(*segments, (std::vector<uint64_t>{3, 4}));
}

// An open that writes nothing takes up the empty segment as it stands: no
// new segment, the file not written again, and the frames of a later open
// follow its header and recover.
TEST_F(WalFixture, AnEmptySegmentIsTakenUpUnwritten) {
    ASSERT_TRUE(Wal::create(root, 0, std::nullopt).has_value());
    const std::string segment = segment_path(dir, 0);
    const auto bytes = wal_test::read_bytes(segment);
    const auto written_at = std::filesystem::last_write_time(segment);
    for (int i = 0; i < 3; ++i) {
        Wal wal = reopen();
        EXPECT_EQ(wal.active_segment(), 0u);
    }
    EXPECT_EQ(wal_test::read_bytes(segment), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(segment), written_at);
    {
        Wal wal = reopen();
        commit_txn(wal, 1, 1);
        ASSERT_TRUE(wal.sync().has_value());
    }
    EXPECT_EQ(committed_epochs(plan()), (std::vector<uint64_t>{1}));
    EXPECT_EQ(*scan_wal_segments(reopen().log_dir()), (std::vector<uint64_t>{0, 1}));
}

TEST_F(WalFixture, GenerationOnlyMovesForward) {
    auto wal = Wal::create(root, 0, std::nullopt);
    ASSERT_TRUE(wal->advance_generation(5).has_value());
    ASSERT_TRUE(wal->advance_generation(5).has_value());
    const auto head = wal_test::read_bytes(dir.file(kWalHeadPath));
    auto r = wal->advance_generation(4);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "corrupt wal record at offset 4: open generation 4 precedes WAL head generation 5");
    EXPECT_EQ(wal_test::read_bytes(dir.file(kWalHeadPath)), head);
    auto planned = Wal::plan_open(root, std::nullopt);
    ASSERT_TRUE(planned.has_value()) << planned.error().message();
    ASSERT_TRUE(planned->layout.head.has_value());
    EXPECT_EQ(planned->layout.head->generation, 5u);
}

// An open that holds its head back until the generation leaves the head
// naming the old segment and makes no new one: nothing is written, and the
// generation's head names the segment made with it.
TEST_F(WalFixture, AHeldBackHeadIsPublishedOnceWithTheGeneration) {
    {
        auto wal = Wal::create(root, 0, std::nullopt);
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE(wal->sync().has_value());
    }
    const WalOptions held{.head_at_generation = true};
    const auto head_bytes = wal_test::read_bytes(dir.file(kWalHeadPath));
    {
        // Dropped before its generation, as a kill leaves it.
        Wal wal = reopen(held);
        EXPECT_EQ(wal.active_segment(), 0u);
        EXPECT_EQ(wal.next_sequence(), 4u);
        EXPECT_EQ(wal_test::read_bytes(dir.file(kWalHeadPath)), head_bytes);
        EXPECT_FALSE(wal.append(2, wal_test::put_op(1)).has_value());
        EXPECT_FALSE(wal.sync().has_value());
        EXPECT_FALSE(wal.sync_and_publish().has_value());
        EXPECT_EQ(*scan_wal_segments(wal.log_dir()), (std::vector<uint64_t>{0}));
    }
    auto planned = Wal::plan_open(root, std::nullopt);
    ASSERT_TRUE(planned.has_value()) << planned.error().message();
    EXPECT_EQ(planned->orphan, std::nullopt);
    EXPECT_EQ(committed_epochs(planned->records), (std::vector<uint64_t>{1}));

    Wal wal = reopen(held);
    ASSERT_TRUE(wal.advance_generation(7).has_value());
    auto head = read_wal_head(root, std::nullopt);
    ASSERT_TRUE(head.has_value() && head->has_value());
    EXPECT_EQ((*head)->segment_number, 1u);
    EXPECT_EQ((*head)->generation, 7u);
    EXPECT_EQ((*head)->durable_length, kSegmentHeaderSize);
    commit_txn(wal, 2, 2);
    ASSERT_TRUE(wal.sync().has_value());
    EXPECT_EQ(committed_epochs(plan()), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(*scan_wal_segments(wal.log_dir()), (std::vector<uint64_t>{0, 1}));
}

// What a deferred generation's recorder was handed, in order, and whether
// it fails.
struct RecordedGenerations {
    static inline std::vector<uint64_t> seen;
    static inline bool fail_next = false;
    static Result<void> record(const DurableDir&, uint64_t generation) {
        seen.push_back(generation);
        if (std::exchange(fail_next, false)) return fail(Error::other("generation not stored"));
        return {};
    }
};

// A generation deferred to the first frame: syncs, trims and closes of the
// active segment before it write nothing (a plain log takes up an empty
// segment, a log with frames starts a new one, only at the first frame);
// the first frame stores the generation, then publishes the head naming
// the segment it goes to; later frames publish nothing more. A recorder
// that fails stops the log with the head and the segments as they were.
TEST_F(WalFixture, ADeferredGenerationIsPublishedAtTheFirstFrame) {
    struct Case {
        const char* label;
        bool empty_head_segment;
        bool recorder_fails;
    };
    const Case cases[] = {{"over frames", false, false},
                          {"over an empty segment", true, false},
                          {"recorder fails", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir scratch;
        DurableDir at = scratch.root();
        {
            auto wal = Wal::create(at, 0, std::nullopt);
            commit_txn(*wal, 1, 1);
            ASSERT_TRUE(wal->sync().has_value());
            if (c.empty_head_segment) ASSERT_TRUE(wal->close_active_segment(0).value());
        }
        const auto head_bytes = wal_test::read_bytes(scratch.file(kWalHeadPath));
        auto planned = Wal::plan_open(at, std::nullopt);
        ASSERT_TRUE(planned.has_value()) << planned.error().message();
        const std::vector<uint64_t> segments = planned->layout.segments;
        auto wal = Wal::open(at, 0, std::nullopt, *planned, WalOptions{.head_at_generation = true});
        ASSERT_TRUE(wal.has_value()) << wal.error().message();
        RecordedGenerations::seen.clear();
        RecordedGenerations::fail_next = c.recorder_fails;
        ASSERT_TRUE(wal->defer_generation(6, &RecordedGenerations::record).has_value());
        EXPECT_EQ(wal->generation(), 6u);
        const uint64_t active = wal->active_segment();
        EXPECT_EQ(active, segments.back());
        EXPECT_EQ(wal->sync().value(), 3u);
        EXPECT_EQ(wal->sync_and_publish().value(), 3u);
        EXPECT_FALSE(wal->close_active_segment(0).value());
        EXPECT_EQ(wal->reclaim_segments(0, 0).value(), 0u);
        Op op = wal_test::put_op(1);
        EXPECT_TRUE(wal->check_frame_fits(2, op).has_value());
        EXPECT_EQ(wal->next_sequence(), 4u);
        EXPECT_TRUE(RecordedGenerations::seen.empty());
        EXPECT_EQ(wal_test::read_bytes(scratch.file(kWalHeadPath)), head_bytes);
        EXPECT_EQ(*scan_wal_segments(wal->log_dir()), segments);

        if (c.recorder_fails) {
            EXPECT_FALSE(wal->append(2, wal_test::put_op(1)).has_value());
            EXPECT_EQ(RecordedGenerations::seen, (std::vector<uint64_t>{6}));
            EXPECT_FALSE(wal->sync().has_value());
            EXPECT_FALSE(wal->append(2, wal_test::put_op(1)).has_value());
            EXPECT_EQ(RecordedGenerations::seen.size(), 1u);
            EXPECT_EQ(wal_test::read_bytes(scratch.file(kWalHeadPath)), head_bytes);
            EXPECT_EQ(*scan_wal_segments(wal->log_dir()), segments);
            continue;
        }
        commit_txn(*wal, 2, 2);
        ASSERT_TRUE(wal->sync().has_value());
        commit_txn(*wal, 3, 3);
        ASSERT_TRUE(wal->sync().has_value());
        EXPECT_EQ(RecordedGenerations::seen, (std::vector<uint64_t>{6}));
        const uint64_t written = c.empty_head_segment ? active : active + 1;
        EXPECT_EQ(wal->active_segment(), written);
        auto head = read_wal_head(at, std::nullopt);
        ASSERT_TRUE(head.has_value() && head->has_value());
        EXPECT_EQ((*head)->segment_number, written);
        EXPECT_EQ((*head)->generation, 6u);
        std::vector<uint64_t> now = segments;
        if (!c.empty_head_segment) now.push_back(written);
        EXPECT_EQ(*scan_wal_segments(wal->log_dir()), now);
        auto records = Wal::plan_recovery(at, std::nullopt);
        ASSERT_TRUE(records.has_value()) << records.error().message();
        EXPECT_EQ(committed_epochs(*records), (std::vector<uint64_t>{1, 2, 3}));
    }
}

TEST_F(WalFixture, OrphanSegmentFromACrashIsIgnoredThenRemoved) {
    {
        auto wal = Wal::create(root, 0, std::nullopt);
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE(wal->sync().has_value());
    }
    // What a crash between starting segment 1 and publishing its head leaves.
    auto digest = segment_digest(*open_durable_dir(root, "_wal"), 0);
    auto log_dir = open_durable_dir(root, "_wal");
    ASSERT_TRUE(SegmentWriter::create_in_dir(*log_dir, 1, 3, nullptr, *digest).has_value());
    EXPECT_EQ(committed_epochs(plan()), (std::vector<uint64_t>{1}));
    Wal wal = reopen();
    EXPECT_EQ(wal.active_segment(), 1u);
    EXPECT_EQ(wal.next_sequence(), 4u);
}

// A kill while the next segment's header is being written (at an open or a
// rotation) leaves a file shorter than a header, holding no frame.
TEST_F(WalFixture, SegmentWithAnUnfinishedHeaderIsAnOrphanToo) {
    for (size_t length : {size_t{0}, size_t{30}, size_t{61}}) {
        ScratchDir scratch;
        DurableDir db = scratch.root();
        {
            auto wal = Wal::create(db, 0, std::nullopt);
            ASSERT_TRUE(wal.has_value());
            commit_txn(*wal, 1, 1);
            ASSERT_TRUE(wal->sync().has_value());
        }
        auto header = wal_test::read_bytes(segment_path(scratch, 0));
        header.resize(length);
        wal_test::write_bytes(segment_path(scratch, 1), header);

        auto planned = Wal::plan_open(db, std::nullopt);
        ASSERT_TRUE(planned.has_value()) << length << ": " << planned.error().message();
        EXPECT_EQ(committed_epochs(planned->records), (std::vector<uint64_t>{1})) << length;
        auto wal = Wal::open(db, 0, std::nullopt, *planned);
        ASSERT_TRUE(wal.has_value()) << length << ": " << wal.error().message();
        EXPECT_EQ(wal->active_segment(), 1u) << length;
        EXPECT_EQ(std::filesystem::file_size(segment_path(scratch, 1)), kSegmentHeaderSize) << length;
        EXPECT_EQ(wal->next_sequence(), 4u) << length;
    }
}

// The head published at every sync names every frame, so that a changed
// byte anywhere lies in a prefix a digest covers (past the head's length a
// damaged frame ends the committed frames instead).
TEST_F(WalFixture, CorruptionsAreRefusedAndTheFailedOpenChangesNothing) {
    WalOptions every_sync;
    every_sync.head_publish_bytes = 0;
    {
        auto wal = Wal::create(root, 0, std::nullopt, every_sync);
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE(wal->sync().has_value());
    }
    { Wal wal = reopen(every_sync); commit_txn(wal, 2, 2); ASSERT_TRUE(wal.sync().has_value()); }
    const auto pristine = wal_test::snapshot_tree(dir.path());
    const std::string seg0 = segment_path(dir, 0);
    const std::string seg1 = segment_path(dir, 1);
    const std::string head = dir.file(kWalHeadPath);
    const std::string log = dir.file("_wal");
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::string message;
        // The file the refusal names: a damaged file, or the log directory
        // when the set of segments is what is wrong.
        platform::FileDamage names;
    };
    const std::vector<Case> cases = {
        {"closed segment byte", [&] { wal_test::flip_byte(seg0, 70); },
         "corrupt wal record at offset 30: WAL segment 1 does not authenticate segment 0", {seg0, std::nullopt}},
        {"durable prefix byte", [&] { wal_test::flip_byte(seg1, 70); },
         fmt::format("corrupt wal record at offset {}: durable WAL prefix hash differs from WAL head",
                     std::filesystem::file_size(seg1)),
         {seg1, std::nullopt}},
        {"head byte", [&] { wal_test::flip_byte(head, 30); },
         "corrupt wal record at offset 72: WAL head authentication failed", {head, 72}},
        {"non-canonical name", [&] { std::filesystem::copy_file(seg1, dir.file("_wal/seg-1.wal")); },
         "corrupt wal record at offset 0: non-canonical WAL segment filename seg-1.wal",
         {dir.file("_wal/seg-1.wal"), std::nullopt}},
        {"gap", [&] { std::filesystem::copy_file(seg1, dir.file("_wal/seg-000003.wal")); },
         "corrupt wal record at offset 3: WAL segment 3 does not immediately follow 1", {log, std::nullopt}},
        {"malformed name", [&] { wal_test::write_bytes(dir.file("_wal/seg-x.wal"), {}); },
         "corrupt wal record at offset 0: malformed WAL segment filename seg-x.wal",
         {dir.file("_wal/seg-x.wal"), std::nullopt}},
        {"head missing", [&] { std::filesystem::remove(head); },
         "corrupt wal record at offset 0: WAL segments exist without a durable WAL head", {head, std::nullopt}},
        {"newest segment missing", [&] { std::filesystem::remove(seg1); },
         "corrupt wal record at offset 1: durable WAL head references segment 1, newest retained segment is 0",
         {log, std::nullopt}},
        {"segment cut", [&] { std::filesystem::resize_file(seg1, 62); },
         fmt::format("corrupt wal record at offset {0}: WAL head length {0} exceeds segment length 62",
                     std::filesystem::file_size(seg1)),
         {seg1, 62}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path() + "/_wal");
        for (const auto& [path, bytes] : pristine) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            wal_test::write_bytes(path, bytes);
        }
        DurableDir fresh = dir.root();
        c.damage();
        const auto damaged = wal_test::snapshot_tree(dir.path());
        // Planning refuses the damage: an open never starts over it.
        auto opened = Wal::plan_open(fresh, std::nullopt);
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error().message(), c.message) << c.name;
        ASSERT_NE(opened.error().damage(), nullptr) << c.name;
        EXPECT_EQ(*opened.error().damage(), c.names) << c.name << ": " << opened.error().debug();
        EXPECT_EQ(wal_test::snapshot_tree(dir.path()), damaged) << c.name;
    }
}

// The digests of a long log are computed side by side: each refusal still
// names the segment whose bytes changed, whichever one it is (the head
// published at every sync names every frame of the newest).
TEST_F(WalFixture, AChangedSegmentAmongManyIsTheOneNamed) {
    {
        WalOptions small{1 << 20, 6, 0};
        auto wal = Wal::create(root, 0, std::nullopt, small);
        ASSERT_TRUE(wal.has_value());
        // Two transactions a segment; the last one's alone in the newest.
        for (uint64_t txn = 1; txn <= 13; ++txn) {
            commit_txn(*wal, txn, txn);
            ASSERT_TRUE(wal->sync().has_value());
        }
    }
    auto segments = scan_wal_segments(*open_durable_dir(root, "_wal"));
    ASSERT_TRUE(segments.has_value());
    ASSERT_GE(segments->size(), 6u);
    const auto pristine = wal_test::snapshot_tree(dir.path());
    for (size_t damaged = 0; damaged < segments->size(); ++damaged) {
        for (const auto& [path, bytes] : pristine) wal_test::write_bytes(path, bytes);
        const uint64_t number = (*segments)[damaged];
        const std::string path = segment_path(dir, number);
        wal_test::flip_byte(path, std::filesystem::file_size(path) - 1);
        auto planned = Wal::plan_open(root, std::nullopt);
        ASSERT_FALSE(planned.has_value()) << number;
        const bool newest = damaged + 1 == segments->size();
        const std::string expected =
            newest ? fmt::format("corrupt wal record at offset {}: durable WAL prefix hash differs from WAL head",
                                 std::filesystem::file_size(path))
                   : fmt::format("corrupt wal record at offset 30: WAL segment {} does not authenticate segment {}",
                                 number + 1, number);
        EXPECT_EQ(planned.error().message(), expected) << number;
        ASSERT_NE(planned.error().damage(), nullptr) << number;
        EXPECT_EQ(*planned.error().damage(), (platform::FileDamage{path, std::nullopt})) << number;
    }
    for (const auto& [path, bytes] : pristine) wal_test::write_bytes(path, bytes);
    auto planned = Wal::plan_open(root, std::nullopt);
    ASSERT_TRUE(planned.has_value()) << planned.error().message();
    EXPECT_EQ(committed_epochs(planned->records).size(), 13u);
}

// The open's layout check takes each segment's header and size as the
// frames' read found them, where the check on its own opens every segment
// again: both refuse the same damage the same way, naming the same file,
// and both take a log that is sound.
TEST_F(WalFixture, TheOpensLayoutCheckRefusesAsTheCheckThatOpensEachSegment) {
    {
        WalOptions small{1 << 20, 6, 0};
        auto wal = Wal::create(root, 0, std::nullopt, small);
        ASSERT_TRUE(wal.has_value());
        for (uint64_t txn = 1; txn <= 5; ++txn) {
            commit_txn(*wal, txn, txn);
            ASSERT_TRUE(wal->sync().has_value());
        }
    }
    auto segments = scan_wal_segments(*open_durable_dir(root, "_wal"));
    ASSERT_TRUE(segments.has_value());
    ASSERT_GE(segments->size(), 3u);
    const std::string middle = segment_path(dir, (*segments)[1]);
    const std::string first = segment_path(dir, (*segments)[0]);
    const std::string newest = segment_path(dir, segments->back());
    const uint64_t newest_size = std::filesystem::file_size(newest);
    const auto pristine = wal_test::snapshot_tree(dir.path());
    struct Case {
        std::string name;
        std::function<void()> damage;
        // Empty for a log both checks take.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"sound", [] {}, ""},
        {"zeros past the head", [&] { std::filesystem::resize_file(newest, newest_size + 4096); }, ""},
        {"middle header's link", [&] { wal_test::flip_byte(middle, 40); },
         fmt::format("corrupt wal record at offset 30: WAL segment {} does not authenticate segment {}",
                     (*segments)[1], (*segments)[0])},
        {"newest cut to its header", [&] { std::filesystem::resize_file(newest, kSegmentHeaderSize); },
         fmt::format("corrupt wal record at offset {0}: WAL head length {0} exceeds segment length 62", newest_size)},
        {"newest marked sealed", [&] { wal_test::flip_byte(newest, 10); }, "decryption"},
        {"first segment's magic", [&] { wal_test::flip_byte(first, 0); }, "magic"},
    };
    for (const Case& c : cases) {
        for (const auto& [path, bytes] : pristine) wal_test::write_bytes(path, bytes);
        std::filesystem::resize_file(newest, newest_size);
        c.damage();
        auto planned = Wal::plan_open(root, std::nullopt);
        auto log_dir = open_durable_dir(root, "_wal");
        ASSERT_TRUE(log_dir.has_value()) << c.name;
        auto alone = validate_wal_layout(root, *log_dir, std::nullopt);
        if (c.message.empty()) {
            ASSERT_TRUE(planned.has_value()) << c.name << ": " << planned.error().message();
            ASSERT_TRUE(alone.has_value()) << c.name << ": " << alone.error().message();
            EXPECT_EQ(committed_epochs(planned->records), (std::vector<uint64_t>{1, 2, 3, 4, 5})) << c.name;
            EXPECT_EQ(planned->layout.segments, alone->segments) << c.name;
            continue;
        }
        ASSERT_FALSE(planned.has_value()) << c.name;
        ASSERT_FALSE(alone.has_value()) << c.name;
        EXPECT_THAT(planned.error().message(), ::testing::HasSubstr(c.message)) << c.name;
        EXPECT_EQ(planned.error().message(), alone.error().message()) << c.name;
        EXPECT_EQ(planned.error().kind(), alone.error().kind()) << c.name;
        ASSERT_EQ(planned.error().damage() != nullptr, alone.error().damage() != nullptr) << c.name;
        if (alone.error().damage() != nullptr) {
            EXPECT_EQ(*planned.error().damage(), *alone.error().damage()) << c.name;
        }
    }
}

TEST_F(WalFixture, EncryptedLogNeedsItsKeyAndMatchingSegments) {
    const std::array<uint8_t, 32> key = {5};
    {
        auto wal = Wal::create(root, 0, key);
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE(wal->sync().has_value());
    }
    auto plan = Wal::plan_recovery(root, key);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->size(), 3u);
    EXPECT_FALSE(Wal::plan_recovery(root, std::nullopt).has_value());
    // A plaintext segment in an encrypted database.
    std::filesystem::remove_all(dir.file("_wal"));
    std::filesystem::create_directories(dir.file("_wal"));
    auto log_dir = open_durable_dir(root, "_wal");
    ASSERT_TRUE(SegmentWriter::create_in_dir(*log_dir, 0, 0, nullptr, Digest32{}).has_value());
    auto r = Wal::plan_recovery(root, key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "corrupt wal record at offset 10: WAL segment 0 encryption mode differs from the database");
}

TEST(WalTransactionRules, RefusalsNameTheOffendingRecord) {
    auto r = [](uint64_t seq, uint64_t txn, Op op) { return WalRecord{seq, txn, std::move(op)}; };
    auto commit = [](uint64_t epoch) { return Op{Op::TxnCommit{epoch, {}}}; };
    struct Case {
        std::vector<WalRecord> records;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{r(1, 0, commit(1))}, "corrupt wal record at offset 1: non-system operation uses reserved transaction id 0"},
        {{r(1, 5, Op{Op::Flush{1, 1}})}, "corrupt wal record at offset 1: transaction 5 contains a system flush record"},
        {{r(1, 5, commit(1)), r(2, 5, wal_test::put_op(1))},
         "corrupt wal record at offset 2: transaction 5 has records after its terminal marker"},
        {{r(1, 5, commit(0))}, "corrupt wal record at offset 1: transaction 5 commits at epoch 0"},
        {{r(1, 5, commit(5)), r(2, 6, commit(5))}, "corrupt wal record at offset 2: transactions 5 and 6 share commit epoch 5"},
        {{r(1, 5, commit(6)), r(2, 6, commit(5))}, "corrupt wal record at offset 2: commit epoch 5 does not advance beyond 6"},
        {{r(1, 5, Op{Op::CommitTimestamp{1}}), r(2, 5, Op{Op::CommitTimestamp{2}})},
         "corrupt wal record at offset 2: transaction 5 has duplicate commit timestamps"},
    };
    for (const Case& c : cases) {
        auto result = validate_wal_transactions(c.records);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.message);
    }
    // Accepted: system flushes, aborts, and a transaction left open at the end.
    EXPECT_TRUE(validate_wal_transactions(std::vector<WalRecord>{r(1, 0, Op{Op::Flush{1, 1}}), r(2, 5, Op{Op::TxnAbort{}}),
                                                                 r(3, 6, wal_test::put_op(1))})
                    .has_value());

    auto seg = [&](uint64_t n, std::vector<uint64_t> seqs) {
        SegmentRecords s{n, {}};
        for (uint64_t q : seqs) s.records.push_back(r(q, 1, Op{Op::TxnAbort{}}));
        return s;
    };
    auto continuity = [&](std::vector<SegmentRecords> s) { return check_sequence_continuity(s); };
    EXPECT_TRUE(continuity({seg(0, {7, 8}), seg(1, {}), seg(2, {9})}).has_value());
    EXPECT_EQ(continuity({seg(0, {7, 9})}).error().message(),
              "corrupt wal record at offset 9: WAL segment 0 sequence 9 does not follow 7");
    EXPECT_EQ(continuity({seg(0, {7}), seg(1, {}), seg(2, {9})}).error().message(),
              "corrupt wal record at offset 9: WAL segment 2 begins with sequence 9, expected 8 after segment 0");
}

TEST_F(WalFixture, BoundedReadStopsAtItsRecordLimit) {
    auto wal = Wal::create(root, 0, std::nullopt);
    for (uint64_t t = 1; t <= 3; ++t) commit_txn(*wal, t, t);
    ASSERT_TRUE(wal->sync().has_value());
    auto reader = open_segment_reader(wal->log_dir(), 0, OptionalKey{});
    auto scope = new_cancellation_scope(std::nullopt);
    auto r = read_segment_frames_bounded(*reader, scope, 8, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "execution resource limit exceeded for controlled WAL replay records: requested 9, limit 8");
}

}  // namespace
}  // namespace rerazuder::core
