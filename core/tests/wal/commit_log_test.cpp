#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>

#include "core/src/epochs/standalone_commit_log.h"
#include "core/src/wal/command_envelope.h"
#include "core/tests/wal/wal_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

TEST(CommandEnvelope, CodecRefusalsCarryTheirNumbers) {
    const CommandEnvelope empty = make_command_envelope({1}, 3, {});
    const auto bytes = encode_command_envelope(empty);
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(*decode_command_envelope(bytes), empty);

    auto with_header = [](uint32_t n, size_t total) {
        auto b = encode_command_envelope(make_command_envelope({}, 0, std::vector<uint8_t>(n)));
        b.resize(total);
        return b;
    };
    auto edited = [&](const std::vector<uint8_t>& src, size_t at, uint8_t v) {
        auto b = src;
        b[at] = v;
        return b;
    };
    auto too_large = bytes;
    const uint32_t big = 67'108'865;
    for (int i = 0; i < 4; ++i) too_large[24 + i] = static_cast<uint8_t>(big >> (8 * i));
    const auto payload = encode_command_envelope(make_command_envelope({}, 0, {1, 2, 3}));
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "command envelope truncated: expected at least 60 bytes, got 59"},
        {with_header(100, 150), "command envelope truncated: expected at least 160 bytes, got 150"},
        {with_header(100, 170), "command envelope has 10 trailing bytes"},
        {too_large, "command payload too large: 67108865 bytes"},
        {edited(bytes, 0, 2), "unsupported command-envelope format version 2 (supported 1..=1)"},
        {edited(payload, 20, 9), "command-envelope checksum mismatch"},
        {edited(payload, 28, 9), "command-envelope checksum mismatch"},
    };
    for (const Case& c : cases) {
        auto r = decode_command_envelope(c.bytes);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.message);
    }
    // The id is carried, not covered.
    EXPECT_TRUE(decode_command_envelope(edited(payload, 4, 9)).has_value());
}

struct CommitLogFixture : ::testing::Test {
    ScratchDir dir;
    DurableDir root = dir.root();
    std::unique_ptr<CommitServices> services = wal_test::scratch_commit_services(dir);
    std::unique_ptr<StandaloneCommitLog> log;

    void SetUp() override { log = std::make_unique<StandaloneCommitLog>(*services, root, std::nullopt); }
};

TEST_F(CommitLogFixture, CommandsComeBackInCommitOrder) {
    for (uint8_t i = 1; i <= 3; ++i) {
        auto receipt = log->append(make_command_envelope({i}, 5, {i, i}), {});
        ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
        EXPECT_EQ(receipt->epoch, i);
    }
    EXPECT_EQ(log->services().visibility()->visible_epoch(), 3u);
    EXPECT_EQ(log->durable_position(), 9u);
    auto all = log->read_committed(0, 10);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[2].envelope.payload, (std::vector<uint8_t>{3, 3}));
    EXPECT_EQ((*all)[2].epoch, 3u);
    EXPECT_GT((*all)[2].commit_time_micros, 0u);
    EXPECT_EQ(log->read_committed(1, 1)->front().epoch, 2u);
    EXPECT_TRUE(log->read_committed(3, 10)->empty());
    EXPECT_TRUE(log->read_committed(0, 0)->empty());
}

TEST_F(CommitLogFixture, RefusalsBeforeAnythingIsConsumed) {
    auto bad = make_command_envelope({}, 1, {1});
    bad.payload[0] = 2;
    EXPECT_EQ(log->append(bad, {}).error().message(), "command-envelope checksum mismatch");
    CommitOptions past;
    past.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(log->append(make_command_envelope({}, 1, {}), past).error().message(), "deadline exceeded");
    std::atomic<bool> cancelled{true};
    CommitOptions cancel;
    cancel.cancelled = &cancelled;
    EXPECT_EQ(log->append(make_command_envelope({}, 1, {}), cancel).error().message(), "operation cancelled");
    // Nothing reserved: the next commit takes epoch 1 and the first txn id.
    auto receipt = log->append(make_command_envelope({}, 1, {}), {});
    EXPECT_EQ(receipt->epoch, 1u);
    EXPECT_EQ(receipt->txn_id, (uint64_t{1} << 32) + 1);
    EXPECT_EQ(log->create_snapshot().error().message(),
              "unsupported operation: standalone commit log does not create log snapshots; replicated snapshot boundaries arrive in Stage 2");
    EXPECT_EQ(log->install_snapshot({1}).error().message(),
              "unsupported operation: standalone commit log does not install log snapshots; replicated snapshot boundaries arrive in Stage 2");
}

struct CommitLogFailure {
    const char* point;
    CommitLogError::Kind kind;
    const char* message;
    // The command is durable: its epoch is published with its timestamp.
    bool durable;
    const char* next_refusal;
};

constexpr const char* kUnknownAfterAppend =
    "commit log failure: database poisoned by post-commit failure at epoch 1: commit outcome at epoch 1 is unknown: "
    "io error: injected fault at `wal.append.before`; reopen required";
constexpr const char* kUnknownBeforeSync =
    "commit log failure: database poisoned by post-commit failure at epoch 1: commit outcome at epoch 1 is unknown: "
    "io error: injected fault at `commit.sync.before`; reopen required";

class CommitLogFailureTest : public CommitLogFixture, public ::testing::WithParamInterface<CommitLogFailure> {};

INSTANTIATE_TEST_SUITE_P(
    FaultPoints, CommitLogFailureTest,
    ::testing::Values(
        CommitLogFailure{"wal.append.before", CommitLogError::Kind::OutcomeUnknown,
                         "commit outcome at epoch 1 is unknown: io error: injected fault at `wal.append.before`",
                         false, kUnknownAfterAppend},
        CommitLogFailure{"commit.sync.before", CommitLogError::Kind::OutcomeUnknown,
                         "commit outcome at epoch 1 is unknown: io error: injected fault at `commit.sync.before`",
                         false, kUnknownBeforeSync},
        CommitLogFailure{"wal.fsync.before", CommitLogError::Kind::OutcomeUnknown,
                         "commit outcome at epoch 1 is unknown: io error: injected fault at `wal.fsync.before`",
                         false, "commit log failure: database poisoned by fsync error"},
        CommitLogFailure{"commit.publish.before", CommitLogError::Kind::DurableCommit,
                         "commit 1 is durable: io error: injected fault at `commit.publish.before`", true,
                         "commit log failure: database poisoned by post-commit failure at epoch 1: io error: "
                         "injected fault at `commit.publish.before`; reopen required"},
        CommitLogFailure{"commit.publish.after", CommitLogError::Kind::DurableCommit,
                         "commit 1 is durable: io error: injected fault at `commit.publish.after`", true,
                         "commit log failure: database poisoned by post-commit failure at epoch 1: io error: "
                         "injected fault at `commit.publish.after`; reopen required"}),
    [](const auto& info) {
        std::string name = info.param.point;
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        return name;
    });

TEST_P(CommitLogFailureTest, PoisonsAndReportsTheOutcome) {
    const CommitLogFailure& c = GetParam();
    const CommitServices& s = log->services();
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm(c.point, fault::FailAction{});
        auto failed = log->append(make_command_envelope({1}, 5, {1}), {});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), c.kind) << failed.error().message();
        EXPECT_EQ(failed.error().epoch(), 1u);
        EXPECT_EQ(failed.error().message(), c.message);
    }
    EXPECT_TRUE(s.poison()->is_set());
    EXPECT_EQ(lifecycle_state(*s.lifecycle()), LifecycleState::Poisoned);
    // Published or abandoned, the epoch is resolved; only a durable one has
    // its timestamp and can be read back.
    EXPECT_EQ(s.visibility()->visible_epoch(), 1u);
    EXPECT_EQ(s.timestamps()->find(1).has_value(), c.durable);
    if (c.durable) {
        EXPECT_EQ(log->read_committed(0, 10)->size(), 1u);
    }

    // Nothing more is logged: the next command is refused before it takes an
    // epoch.
    const uint64_t position = log->durable_position();
    auto refused = log->append(make_command_envelope({2}, 5, {2}), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CommitLogError::Kind::Failure);
    EXPECT_EQ(refused.error().message(), c.next_refusal);
    EXPECT_EQ(s.visibility()->reserved_epoch(), 1u);
    EXPECT_EQ(log->durable_position(), position);
}

// Every committer appends before any of them syncs (they meet between append
// and sync, which they reach only once the sequencer and the log's lock are
// released): one sync makes all of them durable.
TEST_F(CommitLogFixture, ConcurrentCommandsShareOneSync) {
    constexpr int kCommitters = 4;
    const CommitServices& s = log->services();
    fault::testing::InjectionScope injection;
    std::latch appended(kCommitters);
    auto callback = [](std::function<void(std::string_view)> f) {
        return fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(std::move(f))};
    };
    fault::testing::arm("commit.sync.before", callback([&appended](std::string_view) { appended.arrive_and_wait(); }));
    // Armed only to count the log's syncs.
    fault::testing::arm("wal.fsync.before", callback([](std::string_view) {}));

    std::vector<CommitLogResult<CommitReceipt>> receipts(kCommitters);
    std::vector<std::thread> committers;
    for (int i = 0; i < kCommitters; ++i) {
        committers.emplace_back([&, i] {
            receipts[i] = log->append(make_command_envelope({1}, 5, {static_cast<uint8_t>(i)}), {});
        });
    }
    for (std::thread& committer : committers) committer.join();

    EXPECT_EQ(fault::testing::hits("wal.fsync.before"), 1u);
    std::vector<uint64_t> epochs;
    for (const auto& receipt : receipts) {
        ASSERT_TRUE(receipt) << receipt.error().message();
        epochs.push_back(receipt->epoch);
    }
    std::sort(epochs.begin(), epochs.end());
    EXPECT_EQ(epochs, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(s.visibility()->visible_epoch(), 4u);
    // Epochs and timestamps were drawn in one order.
    for (uint64_t epoch = 2; epoch <= 4; ++epoch) {
        EXPECT_LT(*s.timestamps()->find(epoch - 1), *s.timestamps()->find(epoch));
    }
    EXPECT_EQ(log->read_committed(0, 10)->size(), 4u);
    EXPECT_FALSE(s.poison()->is_set());
}

TEST(CommitVisibility, AbandonedEpochsDoNotBlockLaterOnes) {
    CommitVisibility v(10);
    const uint64_t a = v.reserve_epoch(), b = v.reserve_epoch(), c = v.reserve_epoch();
    v.mark_epoch_published(c);
    EXPECT_EQ(v.visible_epoch(), 10u);
    v.mark_epoch_abandoned(a);
    EXPECT_EQ(v.visible_epoch(), 11u);
    v.mark_epoch_published(b);
    EXPECT_EQ(v.visible_epoch(), 13u);
}

TEST(CommitVisibility, RaisingMovesBothEpochsUpOnlyAndKeepsWhatWasResolvedAhead) {
    CommitVisibility v(10);
    (void)v.reserve_epoch();
    (void)v.reserve_epoch();
    v.mark_epoch_published(v.reserve_epoch());
    v.raise_to(12);
    EXPECT_EQ(v.visible_epoch(), 13u);
    EXPECT_EQ(v.reserved_epoch(), 13u);
    v.raise_to(5);
    EXPECT_EQ(v.visible_epoch(), 13u);
    EXPECT_EQ(v.reserved_epoch(), 13u);
    v.raise_to(20);
    EXPECT_EQ(v.visible_epoch(), 20u);
    EXPECT_EQ(v.reserve_epoch(), 21u);
}

}  // namespace
}  // namespace rerazuder::core
