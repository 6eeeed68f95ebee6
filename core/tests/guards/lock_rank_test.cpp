// The lock order's ranks as the test build checks them: a lock waited for
// below one already held fails at once, before it waits.

#include <mutex>
#include <shared_mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/src/guards/lock_order.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// The message of the invariant failure `take` raises, empty when none.
template <class Take>
std::string refusal(Take take) {
    try {
        take();
    } catch (const platform::InvariantFailure& failure) {
        return failure.what();
    }
    return "";
}

TEST(LockRank, LocksTakenDownTheOrderAreRefused) {
    MetadataMutex metadata;
    SequencerMutex sequencer;
    LogMutex log;
    CommitGateMutex gate;
    {
        std::shared_lock shared_gate(gate);
        std::lock_guard outer(metadata);
        std::lock_guard inner(sequencer);
        std::lock_guard innermost(log);
        EXPECT_EQ(lock_order::held_count(), 4u);
    }
    EXPECT_EQ(lock_order::held_count(), 0u);

    std::lock_guard held(sequencer);
    EXPECT_EQ(refusal([&] { std::lock_guard wrong(metadata); }),
              "lock order: the metadata mutex is waited for while the commit sequencer is held");
    // The same rank twice is the same mutex or a second of its kind: refused.
    SequencerMutex second;
    EXPECT_NE(refusal([&] { std::lock_guard twice(second); }), "");
    // Nothing was taken by the refused acquisitions.
    EXPECT_TRUE(metadata.try_lock());
    metadata.unlock();
    // A transaction lock is waited for holding nothing past the commit gate.
    EXPECT_EQ(refusal([] { lock_order::acquiring(LockRank::TransactionLocks); }),
              "lock order: the transaction lock is waited for while the commit sequencer is held");
}

TEST(LockRank, TableLocksGoInAscendingTableId) {
    TableMutex three(3);
    TableMutex five(5);
    {
        std::lock_guard first(three);
        std::lock_guard second(five);
    }
    std::unique_lock first(five);
    EXPECT_EQ(refusal([&] { std::lock_guard second(three); }),
              "lock order: the table lock of table 3 is waited for while the table lock of table 5 is held");
    // A try never waits, so it may go against the order.
    ASSERT_TRUE(three.try_lock());
    three.unlock();
    // Released out of the order they were taken in, each leaves the stack.
    SequencerMutex sequencer;
    std::unique_lock inner(sequencer);
    EXPECT_EQ(lock_order::held_count(), 2u);
    first.unlock();
    EXPECT_EQ(lock_order::held_count(), 1u);
    EXPECT_EQ(refusal([&] { std::lock_guard wrong(three); }),
              "lock order: the table lock of table 3 is waited for while the commit sequencer is held");
    inner.unlock();
    EXPECT_EQ(lock_order::held_count(), 0u);
}

// A catalog change holds the metadata mutex, yet a table's own commit takes
// its table lock, then its commit lock, then the sequencer: the change must
// lock its tables before the sequencer, never under it.
TEST(LockRank, TableLocksUnderTheSequencerAreRefusedEvenUnderTheMetadataMutex) {
    MetadataMutex metadata;
    SequencerMutex sequencer;
    TableMutex table(4);
    TableCommitMutex commit;
    std::lock_guard frame(metadata);
    {
        std::lock_guard first(table);
        std::lock_guard second(commit);
        std::lock_guard third(sequencer);
        EXPECT_EQ(lock_order::held_count(), 4u);
    }
    std::lock_guard held(sequencer);
    EXPECT_EQ(refusal([&] { std::lock_guard wrong(table); }),
              "lock order: the table lock of table 4 is waited for while the commit sequencer is held");
    EXPECT_EQ(refusal([&] { std::lock_guard wrong(commit); }),
              "lock order: the table commit lock is waited for while the commit sequencer is held");
}

}  // namespace
}  // namespace rerazuder::core
