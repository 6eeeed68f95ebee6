// Frames a sync made durable past the head's length: a commit flushes the
// segment alone, and recovery takes the frames past the head up to the first
// that fails a check, whole transactions only. Each case below leaves the
// state a crash can leave (the files as they stand while the log is open),
// damaged past the last acknowledged commit or not, and checks what planning
// and the open make of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_limits.h"
#include "core/tests/wal/wal_test_support.h"
#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

using wal_test::commit_txn;
using wal_test::read_bytes;
using wal_test::ScratchDir;
using wal_test::segment_path;
using wal_test::write_bytes;

const std::array<uint8_t, 32> kKey = {9, 8, 7};

std::vector<uint64_t> committed_epochs(const std::vector<WalRecord>& plan) {
    std::vector<uint64_t> out;
    for (const WalRecord& r : plan) {
        if (const auto* c = r.op.get_if<Op::TxnCommit>()) out.push_back(c->epoch);
    }
    return out;
}

// Where each frame of a segment's bytes starts, up to the first zero length.
std::vector<size_t> frame_starts(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> starts;
    for (size_t at = kSegmentHeaderSize; at + kFrameHeaderSize <= bytes.size();) {
        const uint32_t len = platform::load_le<uint32_t>(std::span<const uint8_t>(bytes).subspan(at, 4));
        if (len == 0 || at + kFrameHeaderSize + len > bytes.size()) break;
        starts.push_back(at);
        at += kFrameHeaderSize + len;
    }
    return starts;
}

size_t frame_end(const std::vector<uint8_t>& bytes, size_t start) {
    return start + kFrameHeaderSize + platform::load_le<uint32_t>(std::span<const uint8_t>(bytes).subspan(start, 4));
}

// Where the frames of the segment file end (zeros may follow).
uint64_t frames_end(const std::string& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    const std::vector<size_t> starts = frame_starts(bytes);
    return starts.empty() ? kSegmentHeaderSize : frame_end(bytes, starts.back());
}

OptionalKey key_of(bool encrypted) { return encrypted ? OptionalKey(kKey) : std::nullopt; }

// Three commits of three frames each (frames 0..8), each synced, with the
// head published only by the creation; `then` runs on the open log; the
// files are copied (the crash) before the log closes.
void crash_after_three_commits(const ScratchDir& live, const ScratchDir& crashed, bool encrypted,
                               const std::function<void(Wal&)>& then = {}) {
    auto wal = Wal::create(live.root(), 0, key_of(encrypted));
    ASSERT_TRUE(wal.has_value()) << wal.error().message();
    const auto head_at_creation = read_bytes(live.file(kWalHeadPath));
    for (uint64_t txn = 1; txn <= 3; ++txn) {
        commit_txn(*wal, txn, txn);
        ASSERT_TRUE(wal->sync().has_value());
    }
    // The commits flushed the segment alone: the head is the creation's.
    EXPECT_EQ(read_bytes(live.file(kWalHeadPath)), head_at_creation);
    if (then) then(*wal);
    std::filesystem::copy(live.path(), crashed.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

struct TailCase {
    const char* name;
    bool encrypted;
    // Runs on the open log before the crash (may be empty).
    std::function<void(Wal&)> before_crash;
    // Edits the crashed segment's bytes (frames 0..8 are the acknowledged
    // commits, frames past them what before_crash wrote).
    std::function<void(std::vector<uint8_t>&)> damage;
    std::vector<uint64_t> recovered;
    // The frame the segment is cut back to (its end); 8 = the third commit's.
    size_t kept_through_frame;
};

std::vector<TailCase> tail_cases() {
    const auto flip_in_frame = [](size_t frame, size_t at) {
        return [frame, at](std::vector<uint8_t>& bytes) { bytes[frame_starts(bytes).at(frame) + at] ^= 0x40; };
    };
    // A fourth transaction's frames, its commit marker never written, and
    // flushed by a sync: a transaction cut in the middle.
    const auto cut_transaction = [](Wal& wal) {
        ASSERT_TRUE(wal.append(4, wal_test::put_op(1)).has_value());
        ASSERT_TRUE(wal.append(4, wal_test::put_op(2)).has_value());
        ASSERT_TRUE(wal.sync().has_value());
    };
    const auto fourth_commit = [](Wal& wal) {
        commit_txn(wal, 4, 4);
        ASSERT_TRUE(wal.sync().has_value());
    };
    return {
        {"zeros past the frames", false, {}, {}, {1, 2, 3}, 8},
        {"zeros past sealed frames", true, {}, {}, {1, 2, 3}, 8},
        {"garbage past the frames", false, {},
         [](std::vector<uint8_t>& bytes) {
             const size_t end = frame_end(bytes, frame_starts(bytes).back());
             for (size_t i = 0; i < 300; ++i) bytes[end + i] = static_cast<uint8_t>(i * 37 + 11);
         },
         {1, 2, 3}, 8},
        {"a torn last frame", false, fourth_commit,
         [](std::vector<uint8_t>& bytes) {
             const size_t last = frame_starts(bytes).back();
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(last + 8), bytes.end(), 0);
         },
         {1, 2, 3}, 8},
        {"a file ending inside the last frame", false, fourth_commit,
         [](std::vector<uint8_t>& bytes) { bytes.resize(frame_starts(bytes).back() + 10); }, {1, 2, 3}, 8},
        {"a transaction cut in the middle", false, cut_transaction, {}, {1, 2, 3}, 8},
        {"a sealed transaction cut in the middle", true, cut_transaction, {}, {1, 2, 3}, 8},
        {"a bad checksum in the fourth commit", false, fourth_commit, flip_in_frame(10, 30), {1, 2, 3}, 8},
        {"a bad tag in the fourth commit", true, fourth_commit, flip_in_frame(10, 30), {1, 2, 3}, 8},
        {"a damaged frame before an intact commit", false,
         [fourth_commit](Wal& wal) {
             fourth_commit(wal);
             commit_txn(wal, 5, 5);
             ASSERT_TRUE(wal.sync().has_value());
         },
         flip_in_frame(9, 26), {1, 2, 3}, 8},
        {"an earlier frame written again past the last",
         false, {},
         [](std::vector<uint8_t>& bytes) {
             // Frames 3..5 (the second commit) copied after the third: their
             // checks hold, their sequences do not follow.
             const std::vector<size_t> starts = frame_starts(bytes);
             const std::vector<uint8_t> again(bytes.begin() + static_cast<std::ptrdiff_t>(starts[3]),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(starts[6]));
             std::copy(again.begin(), again.end(), bytes.begin() + static_cast<std::ptrdiff_t>(frame_end(bytes, starts[8])));
         },
         {1, 2, 3}, 8},
        {"a fourth commit intact", true, fourth_commit, {}, {1, 2, 3, 4}, 11},
    };
}

TEST(UnpublishedFrames, RecoveryTakesWholeCommitsUpToTheFirstFrameThatFailsItsChecks) {
    for (const TailCase& c : tail_cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir live;
        ScratchDir crashed;
        crash_after_three_commits(live, crashed, c.encrypted, c.before_crash);
        const DurableDir root = crashed.root();
        const OptionalKey key = key_of(c.encrypted);
        std::vector<uint8_t> bytes = read_bytes(segment_path(crashed, 0));
        if (c.damage) {
            c.damage(bytes);
            write_bytes(segment_path(crashed, 0), bytes);
        }
        const size_t kept_end = frame_end(bytes, frame_starts(bytes).at(c.kept_through_frame));

        auto planned = Wal::plan_open(root, key);
        ASSERT_TRUE(planned.has_value()) << planned.error().message();
        EXPECT_EQ(committed_epochs(planned->records), c.recovered);
        EXPECT_EQ(planned->committed_end, kept_end);
        const uint64_t last = planned->records.back().sequence;
        {
            auto wal = Wal::open(root, 0, key, *planned);
            ASSERT_TRUE(wal.has_value()) << wal.error().message();
            // Cut back to the kept commits, and the log goes on after them.
            EXPECT_EQ(std::filesystem::file_size(segment_path(crashed, 0)), kept_end);
            EXPECT_EQ(wal->active_segment(), 1u);
            EXPECT_EQ(wal->next_sequence(), last + 1);
            commit_txn(*wal, 9, 9);
            ASSERT_TRUE(wal->sync().has_value());
        }
        // The next segment links to the cut one: the whole chain validates.
        std::vector<uint64_t> expected = c.recovered;
        expected.push_back(9);
        auto replanned = Wal::plan_recovery(root, key);
        ASSERT_TRUE(replanned.has_value()) << replanned.error().message();
        EXPECT_EQ(committed_epochs(*replanned), expected);
        EXPECT_EQ(replanned->back().sequence, last + 3);
    }
}

// Readers of the open log (change capture, the commit log) read the same
// frames past the head as recovery.
TEST(UnpublishedFrames, ReadersOfTheOpenLogSeeEverySyncedCommit) {
    ScratchDir dir;
    auto wal = Wal::create(dir.root(), 0, std::nullopt);
    ASSERT_TRUE(wal.has_value());
    for (uint64_t txn = 1; txn <= 3; ++txn) {
        commit_txn(*wal, txn, txn);
        ASSERT_TRUE(wal->sync().has_value());
        auto plan = Wal::plan_recovery(dir.root(), std::nullopt);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        EXPECT_EQ(committed_epochs(*plan).size(), txn);
    }
    // Appended, never synced: neither read nor left in the file at close.
    commit_txn(*wal, 4, 4);
    EXPECT_EQ(committed_epochs(*Wal::plan_recovery(dir.root(), std::nullopt)).size(), 3u);
    wal = fail(Error::other("closed"));
    EXPECT_EQ(committed_epochs(*Wal::plan_recovery(dir.root(), std::nullopt)).size(), 3u);
}

// The head is published again once the segment grew by head_publish_bytes
// past it (0: at every sync).
TEST(UnpublishedFrames, TheHeadIsPublishedWhenDue) {
    // The bytes of one commit of commit_txn.
    uint64_t commit_bytes = 0;
    {
        ScratchDir probe;
        auto wal = Wal::create(probe.root(), 0, std::nullopt);
        ASSERT_TRUE(wal.has_value());
        commit_txn(*wal, 1, 1);
        ASSERT_TRUE(wal->sync().has_value());
        commit_bytes = frames_end(segment_path(probe, 0)) - kSegmentHeaderSize;
    }
    struct Case {
        uint64_t publish_bytes;
        std::vector<bool> published_at_sync;
    };
    for (const Case& c : {Case{0, {true, true, true, true}}, Case{2 * commit_bytes + 1, {false, false, true, false}},
                          Case{kDefaultHeadPublishBytes, {false, false, false, false}}}) {
        SCOPED_TRACE(c.publish_bytes);
        ScratchDir dir;
        WalOptions options;
        options.head_publish_bytes = c.publish_bytes;
        auto wal = Wal::create(dir.root(), 0, std::nullopt, options);
        ASSERT_TRUE(wal.has_value());
        uint64_t named = kSegmentHeaderSize;
        for (size_t i = 0; i < c.published_at_sync.size(); ++i) {
            commit_txn(*wal, i + 1, i + 1);
            ASSERT_TRUE(wal->sync().has_value());
            const uint64_t now = (*read_wal_head(dir.root(), std::nullopt))->durable_length;
            EXPECT_EQ(now != named, c.published_at_sync[i]) << "sync " << i;
            if (c.published_at_sync[i]) EXPECT_EQ(now, frames_end(segment_path(dir, 0))) << "sync " << i;
            named = now;
        }
        ASSERT_TRUE(wal->sync_and_publish().has_value());
        EXPECT_EQ((*read_wal_head(dir.root(), std::nullopt))->durable_length, frames_end(segment_path(dir, 0)));
    }
}

// A head of version 1 (written by an older binary) commits its prefix only:
// frames past it are cut as they always were. The open publishes a head of
// the current version before anything is written past it, also when it takes
// up the head's empty segment again.
TEST(UnpublishedFrames, AnOlderHeadCommitsItsPrefixOnlyAndTheOpenReplacesIt) {
    const auto as_version_1 = [](const DurableDir& root) {
        WalHead head = **read_wal_head(root, std::nullopt);
        head.version = kWalHeadVersionPrefixOnly;
        auto head_dir = open_wal_head_dir(root);
        ASSERT_TRUE(head_dir.has_value());
        ASSERT_TRUE(publish_wal_head(*head_dir, head, std::nullopt).has_value());
        EXPECT_EQ(read_bytes(root.path + "/" + kWalHeadPath)[8], 1);
    };
    {
        ScratchDir live;
        ScratchDir crashed;
        crash_after_three_commits(live, crashed, false);
        as_version_1(crashed.root());
        auto planned = Wal::plan_open(crashed.root(), std::nullopt);
        ASSERT_TRUE(planned.has_value()) << planned.error().message();
        EXPECT_TRUE(planned->records.empty());
        EXPECT_EQ(planned->committed_end, kSegmentHeaderSize);
    }
    ScratchDir dir;
    ASSERT_TRUE(Wal::create(dir.root(), 0, std::nullopt).has_value());
    as_version_1(dir.root());
    auto planned = Wal::plan_open(dir.root(), std::nullopt);
    ASSERT_TRUE(planned.has_value());
    auto wal = Wal::open(dir.root(), 0, std::nullopt, *planned);
    ASSERT_TRUE(wal.has_value()) << wal.error().message();
    EXPECT_EQ(wal->active_segment(), 0u);
    EXPECT_EQ((*read_wal_head(dir.root(), std::nullopt))->version, kWalHeadVersion);
    commit_txn(*wal, 1, 1);
    ASSERT_TRUE(wal->sync().has_value());
    EXPECT_EQ(committed_epochs(*Wal::plan_recovery(dir.root(), std::nullopt)), (std::vector<uint64_t>{1}));
}

}  // namespace
}  // namespace rerazuder::core
