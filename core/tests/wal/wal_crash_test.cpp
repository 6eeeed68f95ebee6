// Crash tests: a forked child commits until the process is killed at one of
// the log's fault points; the parent then recovers and checks that every
// acknowledged commit is there, nothing unacknowledged is half there, and
// sequences continue.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/wal/wal.h"
#include "core/tests/child_process.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/wal/wal_test_support.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

constexpr int kCrashExit = 77;

// Runs `body` in a child that dies at the `nth` arrival at `point`; returns
// the numbers the child reported through `ack` before dying.
template <class Body>
std::vector<uint64_t> run_until_crash(const std::string& point, uint64_t nth, Body body) {
    const testing::ChildEnd end = testing::run_in_child([&](int report_fd) {
        fault::testing::enable();
        auto arrivals = std::make_shared<uint64_t>(0);
        fault::testing::arm(point, fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(
                                       [arrivals, nth](std::string_view) {
                                           if (++*arrivals == nth) ::_exit(kCrashExit);
                                       })});
        body([&](uint64_t n) { testing::report(report_fd, n); });
    });
    EXPECT_EQ(end.exit_code().value_or(-1), kCrashExit) << point << " #" << nth << " was never reached";
    return end.reports<uint64_t>();
}

// Commits of two data frames, the timestamp and the commit marker, each
// synced; `ack` hears of every commit whose sync succeeded.
template <class Ack>
void commit_until_killed(const ScratchDir& dir, const WalOptions& options, Ack ack) {
    DurableDir root = dir.root();
    auto plan = Wal::plan_open(root, std::nullopt);
    auto wal = Wal::open(root, 0, std::nullopt, *plan, options);
    for (uint64_t epoch = 1; epoch < 100; ++epoch) {
        (void)wal->append(epoch, wal_test::put_op(1));
        (void)wal->append(epoch, wal_test::put_op(2));
        (void)wal->write_frame(epoch, Op{Op::CommitTimestamp{epoch}});
        (void)wal->write_frame(epoch, Op{Op::TxnCommit{epoch, {}}});
        if (wal->sync()) ack(epoch);
    }
}

// Every acknowledged commit is in the recovered log, every commit there is
// whole, and a reopened log continues right after the last durable sequence.
void expect_recovered(const ScratchDir& dir, const std::vector<uint64_t>& acked, const WalOptions& options,
                      const std::string& label) {
    DurableDir root = dir.root();
    auto plan = Wal::plan_open(root, std::nullopt);
    ASSERT_TRUE(plan.has_value()) << label << ": " << plan.error().message();
    std::map<uint64_t, size_t> frames_of;
    std::set<uint64_t> committed;
    for (const WalRecord& r : plan->records) {
        frames_of[r.txn_id] += 1;
        if (const auto* c = r.op.get_if<Op::TxnCommit>()) committed.insert(c->epoch);
    }
    for (uint64_t epoch : acked) EXPECT_TRUE(committed.count(epoch)) << label << " lost " << epoch;
    for (uint64_t epoch : committed) EXPECT_EQ(frames_of[epoch], 4u) << label << " half-applied " << epoch;
    const uint64_t last = plan->records.empty() ? 0 : plan->records.back().sequence;
    auto wal = Wal::open(root, 0, std::nullopt, *plan, options);
    ASSERT_TRUE(wal.has_value()) << label << ": " << wal.error().message();
    EXPECT_EQ(wal->next_sequence(), last + 1) << label;
    EXPECT_EQ(*wal->append(1000, wal_test::put_op(1)), last + 1);
    ASSERT_TRUE(wal->write_frame(1000, Op{Op::TxnCommit{1000, {}}}).has_value());
    ASSERT_TRUE(wal->sync().has_value());
    EXPECT_TRUE(Wal::plan_recovery(root, std::nullopt).has_value()) << label;
}

TEST(WalCrash, AcknowledgedCommitsSurviveAKillAtEveryLogFaultPoint) {
    const std::vector<std::pair<std::string, uint64_t>> kills = {
        {"wal.append.before", 5}, {"wal.append.after", 7}, {"wal.fsync.before", 4},
        {"wal.fsync.after", 3},   {"wal.fsync.after", 5},  // the 5th sync rotates
    };
    for (const auto& [point, nth] : kills) {
        ScratchDir dir;
        const WalOptions small{1 << 20, 20};
        {
            DurableDir root = dir.root();
            ASSERT_TRUE(Wal::create(root, 0, std::nullopt, small).has_value());
        }
        auto acked = run_until_crash(point, nth, [&](auto ack) { commit_until_killed(dir, small, ack); });
        expect_recovered(dir, acked, small, point);
    }
}

TEST(WalCrash, AcknowledgedCommitsSurviveAKillAtEveryStepOfAHeadPublication) {
    // Published at every sync: the open takes up the empty segment, every
    // sync publishes, and with a segment rotated every 12 frames the third
    // sync starts the next segment. Published when due: only the rotations
    // publish (after every third commit), the syncs between them flush the
    // segment alone.
    for (const uint64_t publish_bytes : {uint64_t{0}, kDefaultHeadPublishBytes})
    for (const PublishStep step : testing::kEveryPublishStep) {
        const WalOptions small{1 << 20, 12, publish_bytes};
        for (const int publication : {3, 4}) {
            const std::string label =
                testing::publish_step_case(step, publication) + " publishing past " + std::to_string(publish_bytes);
            ScratchDir dir;
            {
                DurableDir root = dir.root();
                ASSERT_TRUE(Wal::create(root, 0, std::nullopt, small).has_value());
            }
            const testing::ChildEnd end = testing::run_killed_at_publish_step(step, publication, [&](int report_fd) {
                commit_until_killed(dir, small, [&](uint64_t n) { testing::report(report_fd, n); });
            });
            const std::vector<uint64_t> acked = end.reports<uint64_t>();
            EXPECT_TRUE(end.killed()) << label;
            expect_recovered(dir, acked, small, label);
        }
    }
}

// The keyed commit of the commit pipeline, reduced to its log and ledger
// steps: reserve, append with the key in the log, sync, record.
void keyed_commit(const DurableDir& root, Wal& wal, const IdempotencyRequest& request, uint64_t txn, uint64_t epoch) {
    auto ledger = load_idempotency_ledger(root, std::nullopt);
    ASSERT_TRUE((*ledger)->check_or_reserve(request).has_value());
    const types::HlcTimestamp ts{epoch * 10, 0, 0};
    ASSERT_TRUE(wal.append(txn, Op{Op::IdempotencyKey{request.owner, request.key, request.fingerprint, std::nullopt, ts}}).has_value());
    ASSERT_TRUE(wal.write_frame(txn, Op{Op::TxnCommit{epoch, {}}}).has_value());
    (void)fault::fault_point("test.after.log.append");
    ASSERT_TRUE(wal.sync().has_value());
    (void)fault::fault_point("test.before.ledger.record");
    ASSERT_TRUE((*ledger)->record_committed(request, txn, epoch, ts).has_value());
}

TEST(WalCrash, KeyedCommitIsNeitherLostNorRepeatedAcrossACrash) {
    const IdempotencyRequest request{"k-1", "alice", std::nullopt, 42};
    struct Case {
        const char* point;
        bool committed;
    };
    for (const Case& c : {Case{"test.before.ledger.record", true}, Case{"test.after.log.append", false}}) {
        ScratchDir dir;
        {
            DurableDir root = dir.root();
            ASSERT_TRUE(Wal::create(root, 0, std::nullopt).has_value());
        }
        run_until_crash(c.point, 1, [&](auto) {
            DurableDir root = dir.root();
            auto plan = Wal::plan_open(root, std::nullopt);
            auto wal = Wal::open(root, 0, std::nullopt, *plan);
            keyed_commit(root, *wal, request, 7, 3);
        });
        DurableDir root = dir.root();
        auto plan = Wal::plan_recovery(root, std::nullopt);
        ASSERT_TRUE(plan.has_value());
        auto ledger = load_idempotency_ledger(root, std::nullopt);
        ASSERT_TRUE(ledger.has_value());
        // The crash left the key reserved on disk either way.
        ASSERT_EQ((*ledger)->records().size(), 1u);
        ASSERT_TRUE((*ledger)->recover_from_log(*plan).has_value());
        auto retry = (*ledger)->check_or_reserve(request);
        ASSERT_TRUE(retry.has_value()) << c.point << ": " << retry.error().message();
        if (c.committed) {
            ASSERT_TRUE(std::holds_alternative<IdempotencyCommitted>(*retry)) << c.point;
            EXPECT_EQ(std::get<IdempotencyCommitted>(*retry), (IdempotencyCommitted{7, 3, {30, 0, 0}}));
        } else {
            EXPECT_TRUE(std::holds_alternative<IdempotencyProceed>(*retry)) << c.point;
        }
        // What recovery settled is on disk for the next open.
        auto reloaded = load_idempotency_ledger(root, std::nullopt);
        EXPECT_EQ((*reloaded)->records(), (*ledger)->records());
    }
}

// A log of two synced commits in segment 0, its head naming them.
void two_commits(const ScratchDir& dir) {
    DurableDir root = dir.root();
    auto wal = Wal::create(root, 0, std::nullopt);
    ASSERT_TRUE(wal.has_value());
    wal_test::commit_txn(*wal, 1, 1);
    wal_test::commit_txn(*wal, 2, 2);
    ASSERT_TRUE(wal->sync_and_publish().has_value());
}

// The generation is advanced on a segment that holds no frame yet, with no
// flush of its own: a kill at any step of that head's publication leaves
// the head before it or the one after, over a log that takes up every
// commit and the next ones.
TEST(WalCrash, AKillInTheGenerationsHeadLeavesTheOldHeadOrTheNew) {
    for (const PublishStep step : testing::kEveryPublishStep) {
        // The open's head for its new segment is publication 1.
        const std::string label = testing::publish_step_case(step, 2);
        ScratchDir dir;
        two_commits(dir);
        const bool killed = testing::killed_at_publish_step(step, 2, [&] {
            DurableDir root = dir.root();
            auto plan = Wal::plan_open(root, std::nullopt);
            auto wal = Wal::open(root, 0, std::nullopt, *plan);
            (void)wal->advance_generation(9);
        });
        EXPECT_TRUE(killed) << label;
        DurableDir root = dir.root();
        auto head = read_wal_head(root, std::nullopt);
        ASSERT_TRUE(head.has_value() && head->has_value()) << label;
        EXPECT_EQ((*head)->segment_number, 1u) << label;
        EXPECT_TRUE((*head)->generation == 0 || (*head)->generation == 9) << label << ": " << (*head)->generation;
        EXPECT_EQ((*head)->durable_length, kSegmentHeaderSize) << label;

        auto plan = Wal::plan_open(root, std::nullopt);
        ASSERT_TRUE(plan.has_value()) << label << ": " << plan.error().message();
        std::vector<uint64_t> epochs;
        for (const WalRecord& r : plan->records) {
            if (const auto* c = r.op.get_if<Op::TxnCommit>()) epochs.push_back(c->epoch);
        }
        EXPECT_EQ(epochs, (std::vector<uint64_t>{1, 2})) << label;
        auto wal = Wal::open(root, 0, std::nullopt, *plan);
        ASSERT_TRUE(wal.has_value()) << label << ": " << wal.error().message();
        ASSERT_TRUE(wal->advance_generation(10).has_value()) << label;
        wal_test::commit_txn(*wal, 3, 3);
        ASSERT_TRUE(wal->sync().has_value()) << label;
        auto after = Wal::plan_recovery(root, std::nullopt);
        ASSERT_TRUE(after.has_value()) << label;
        EXPECT_EQ(after->back().op.get_if<Op::TxnCommit>()->epoch, 3u) << label;
        EXPECT_EQ((*read_wal_head(root, std::nullopt))->generation, 10u) << label;
    }
}

}  // namespace
}  // namespace rerazuder::core
