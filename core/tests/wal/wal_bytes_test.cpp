// The files a fixed sequence of log operations leaves behind: how a sync
// reaches the disk may change, what it writes may not. The existing readers
// take every record back, the head is exactly the head encoding of the
// segment file as it stands, nothing else is left in the log's directories,
// and the files' digests are pinned.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/wal/wal.h"
#include "core/tests/wal/wal_test_support.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using wal_test::commit_txn;
using wal_test::ScratchDir;

std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Every file of the log and its head, by path under the root, with the
// SHA-256 of its content.
std::map<std::string, std::string> log_file_digests(const ScratchDir& dir) {
    std::map<std::string, std::string> out;
    for (const char* sub : {"_wal", "_meta"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(sub))) {
            const std::string rel = std::string(sub) + "/" + entry.path().filename().string();
            out[rel] = hex(platform::sha256(wal_test::read_bytes(entry.path().string())));
        }
    }
    return out;
}

// Commits synced one by one, a rotation (every 9 frames), a reopen, a new
// generation, a commit and a sync with nothing appended, the head published
// at every sync. Returns the active segment.
uint64_t run_fixed_sequence(const DurableDir& root, OptionalKey key) {
    const WalOptions options{1 << 20, 9, 0};
    {
        auto wal = Wal::create(root, 0, key, options);
        EXPECT_TRUE(wal.has_value()) << wal.error().message();
        for (uint64_t txn = 1; txn <= 4; ++txn) {
            commit_txn(*wal, txn, txn);
            EXPECT_TRUE(wal->sync().has_value());
        }
    }
    auto plan = Wal::plan_open(root, key);
    EXPECT_TRUE(plan.has_value()) << plan.error().message();
    auto wal = Wal::open(root, 0, key, *plan, options);
    EXPECT_TRUE(wal.has_value()) << wal.error().message();
    EXPECT_TRUE(wal->advance_generation(3).has_value());
    commit_txn(*wal, 5, 5);
    EXPECT_TRUE(wal->sync().has_value());
    EXPECT_TRUE(wal->sync().has_value());
    return wal->active_segment();
}

struct BytesCase {
    const char* name;
    bool encrypted;
    std::map<std::string, std::string> digests;
};

TEST(WalBytes, AFixedSequenceWritesTheSameFilesPlainAndEncrypted) {
    const std::array<uint8_t, 32> key_bytes = {9, 1, 4};
    const BytesCase cases[] = {
        {"plain",
         false,
         {
             {"_meta/.wal-head-v1.spare", "b7edcc4545b0cc1e75234440c09b79c37494ddbb3d5464917ea1ed170e420a3b"},
             {"_meta/wal-head-v1", "b7edcc4545b0cc1e75234440c09b79c37494ddbb3d5464917ea1ed170e420a3b"},
             {"_wal/seg-000000.wal", "bd10f4cfbb5b26d3f4506a90241d11f4667ffd08318523b95719e8d2ba4ff035"},
             {"_wal/seg-000001.wal", "853e16d505f88e6855fad5e8118af641f7ac19d45a0a502f310e9c0c4ba4fdec"},
             {"_wal/seg-000002.wal", "6a76d0e0ecdd1fe069b73954d867560151b39ea773b0850ef01cc518230b13a7"},
         }},
        {"encrypted",
         true,
         {
             {"_meta/.wal-head-v1.spare", "821ea7d55b41ae6d52af870a31f82c6f6a96032cda8e91d34f6e9fb08a2e6162"},
             {"_meta/wal-head-v1", "821ea7d55b41ae6d52af870a31f82c6f6a96032cda8e91d34f6e9fb08a2e6162"},
             {"_wal/seg-000000.wal", "95d12512c5088d6b7cae2cbc4811ea3a96955d25a53e7b17b44b10583d0b5c5a"},
             {"_wal/seg-000001.wal", "628ef88fa3b9e3ea396bb7e189eb267a032cdf766cf23c03e12960432bcf6494"},
             {"_wal/seg-000002.wal", "7cade478148eda28053b64d3e7b546d023c98005a2ab0bba24590ef260dc9415"},
         }},
    };
    // The segments' digests are those the engine always wrote; the heads'
    // changed with their version byte (2).
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionalKey key = c.encrypted ? OptionalKey(key_bytes) : std::nullopt;
        ScratchDir dir;
        const DurableDir root = dir.root();
        const uint64_t active = run_fixed_sequence(root, key);

        // Every committed record comes back, in order, from the first
        // sequence on.
        auto plan = Wal::plan_recovery(root, key);
        ASSERT_TRUE(plan.has_value()) << plan.error().message();
        ASSERT_EQ(plan->size(), 15u);
        for (size_t i = 0; i < plan->size(); ++i) {
            const WalRecord& r = (*plan)[i];
            EXPECT_EQ(r.sequence, i + 1);
            EXPECT_EQ(r.txn_id, i / 3 + 1);
            const std::vector<Op> written = {wal_test::put_op(1), Op{Op::CommitTimestamp{r.txn_id * 1000}},
                                             Op{Op::TxnCommit{r.txn_id, {}}}};
            EXPECT_EQ(r.op, written[i % 3]) << "record " << i;
        }

        // The head is the head encoding of the active segment's whole file.
        auto head = read_wal_head(root, key);
        ASSERT_TRUE(head.has_value() && head->has_value());
        WalHead expected;
        expected.segment_number = active;
        expected.durable_length = std::filesystem::file_size(wal_test::segment_path(dir, active));
        expected.generation = 3;
        auto log_dir = open_durable_dir(root, kWalDirName);
        ASSERT_TRUE(log_dir.has_value());
        auto active_digest = segment_digest(*log_dir, active);
        ASSERT_TRUE(active_digest.has_value());
        expected.prefix_digest = *active_digest;
        EXPECT_EQ(**head, expected);
        const WalHeadBytes head_bytes = wal_head_bytes(expected, key);
        EXPECT_EQ(wal_test::read_bytes(dir.file(kWalHeadPath)),
                  std::vector<uint8_t>(head_bytes.begin(), head_bytes.end()));

        // Nothing but the segments, the head and its spare (the head before
        // the last: the sequence ends with two syncs of one head, so the
        // same bytes): no temporary was left.
        const auto digests = log_file_digests(dir);
        EXPECT_EQ(digests, c.digests);
    }
}

}  // namespace
}  // namespace rerazuder::core
