#include "core/src/database/write_admission.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "core/tests/database/database_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::ScratchCore;

std::string outcome(const Result<InflightGuard>& admitted) {
    return admitted ? "admitted" : admitted.error().message();
}

std::uint64_t in_flight(const DatabaseCore& core) {
    std::lock_guard lock(core.lifecycle()->mu);
    return core.lifecycle()->in_flight;
}

TEST(WriteAdmissionTest, OnlyAnOpenCoreAdmitsWrites) {
    struct Case {
        LifecycleState state;
        const char* outcome;
    };
    const Case cases[] = {
        {LifecycleState::Opening, "transaction conflict: database core is not open (lifecycle state: opening)"},
        {LifecycleState::Open, "admitted"},
        {LifecycleState::Draining, "transaction conflict: database core is not open (lifecycle state: draining)"},
        {LifecycleState::Closing, "transaction conflict: database core is not open (lifecycle state: closing)"},
        {LifecycleState::Closed, "transaction conflict: database core is not open (lifecycle state: closed)"},
        {LifecycleState::Poisoned, "transaction conflict: database core is not open (lifecycle state: poisoned)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(display(c.state));
        ScratchCore scratch;
        {
            std::lock_guard lock(scratch.core().lifecycle()->mu);
            scratch.core().lifecycle()->state = c.state;
        }
        EXPECT_EQ(outcome(admit_write(scratch.core())), c.outcome);
        EXPECT_EQ(in_flight(scratch.core()), 0u) << "a guard that was returned has been dropped";
    }
}

TEST(WriteAdmissionTest, AdmittedWritesAreCountedUntilTheirGuardsGo) {
    ScratchCore scratch;
    {
        auto first = admit_write(scratch.core());
        auto second = admit_write(scratch.core(), WriteAdmission::CatalogPublication);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(in_flight(scratch.core()), 2u);
    }
    EXPECT_EQ(in_flight(scratch.core()), 0u);
}

TEST(WriteAdmissionTest, RefusalsComeInOrderReplicaPoisonLifecycle) {
    CoreOptions replica;
    replica.read_only_replica = true;
    ScratchCore scratch(replica);
    // A replica's commits were refused by their permission check; only the
    // catalog publication is refused here.
    EXPECT_EQ(outcome(admit_write(scratch.core())), "admitted");
    const Error failure = Error::other("manifest publication failed");
    (void)poison_after_commit(scratch.core(), 4, failure);
    EXPECT_EQ(outcome(admit_write(scratch.core(), WriteAdmission::CatalogPublication)),
              "read-only replica: writes must be applied by ReplicationFollower");
    EXPECT_EQ(outcome(admit_write(scratch.core())),
              "database poisoned by post-commit failure at epoch 4: manifest publication failed; reopen required");
}

TEST(WriteAdmissionTest, APostCommitFailurePoisonsAndSaysWhatFailed) {
    ScratchCore scratch;
    const Error failure = Error::not_found("table 7 vanished during apply");
    const Error reported = poison_after_commit(scratch.core(), 12, failure);
    EXPECT_EQ(reported.kind(), ErrorKind::CommitOutcomeUnknown);
    EXPECT_EQ(reported.epoch(), 12u);
    EXPECT_EQ(reported.message(), "commit outcome at epoch 12 is unknown: not found: table 7 vanished during apply");
    EXPECT_EQ(lifecycle_state(*scratch.core().lifecycle()), LifecycleState::Poisoned);

    // A second failure does not hide the first one's cause.
    (void)poison_after_commit(scratch.core(), 13, Error::other("later"));
    const auto refused = admit_write(scratch.core());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_EQ(refused.error().message(),
              "database poisoned by post-commit failure at epoch 12: not found: table 7 vanished during apply; "
              "reopen required");

    mark_open(*scratch.core().lifecycle());
    EXPECT_EQ(lifecycle_state(*scratch.core().lifecycle()), LifecycleState::Poisoned) << "poisoning is final";
}

TEST(WriteAdmissionTest, AFailedLogSyncPoisonsTheCore) {
    ScratchCore scratch;
    std::uint64_t position = 0;
    {
        std::lock_guard lock(scratch.core().log()->mutex);
        auto appended = scratch.core().log()->wal.append(scratch.core().next_transaction_id().value(),
                                                         Op{Op::CommitTimestamp{1}});
        ASSERT_TRUE(appended) << appended.error().message();
        position = *appended;
    }
    fault::testing::InjectionScope injection;
    fault::testing::arm("wal.fsync.before", fault::FailAction{});
    auto synced = scratch.core().sync_log(position);
    ASSERT_FALSE(synced);
    EXPECT_NE(synced.error().message(), "database poisoned by fsync error") << "the first caller sees the log's error";
    fault::testing::disarm("wal.fsync.before");

    auto again = scratch.core().sync_log(position);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "database poisoned by fsync error");
    EXPECT_EQ(lifecycle_state(*scratch.core().lifecycle()), LifecycleState::Poisoned);
    EXPECT_EQ(outcome(admit_write(scratch.core())), "database poisoned by fsync error");
}

TEST(OwnerProcessTest, ACoreUsedInAnotherProcessIsRefused) {
    CoreOptions options;
    options.owner_pid = current_process_id() + 1;
    ScratchCore other(options);
    const auto refused = other.core().check_owner_process();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              fmt::format("database handle belongs to process {}, not post-fork process {}; open after exec",
                          current_process_id() + 1, current_process_id()));
    const auto id = other.core().next_transaction_id();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ErrorKind::ForkedProcess);

    options.owner_pid = std::nullopt;
    ScratchCore unowned(options);
    EXPECT_TRUE(unowned.core().check_owner_process()) << "without an owner record the check passes";
}

TEST(OwnerProcessTest, AForkedChildIsRefused) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchCore scratch;
    ASSERT_TRUE(scratch.core().check_owner_process());
    EXPECT_EXIT(
        {
            const auto refused = scratch.core().check_owner_process();
            std::cerr << (refused ? std::string("passed") : refused.error().message()) << std::flush;
            // The child leaves without exit handlers: the parent's handle is
            // still live in it, which a leak check at exit would report.
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "database handle belongs to process [0-9]+, not post-fork process [0-9]+; open after exec");
}

TEST(TransactionIdTest, IdsOfAnOpenIncreaseByOneUnderItsNumber) {
    ScratchCore scratch;
    // The open number is 3: ids are 3 * 2^32 + 1 upward.
    const std::uint64_t first = (std::uint64_t{3} << 32) + 1;
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scratch.core().next_transaction_id().value(), first + i);
    }
}

}  // namespace
}  // namespace rerazuder::core
