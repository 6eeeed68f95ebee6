// Waiting for an epoch to become visible: the waiter blocks until every
// epoch up to its own is resolved, however the earlier ones end, and a
// database that can no longer publish (poisoned, or its core closed) wakes it
// with an error instead of leaving it waiting for good.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/src/database/write_admission.h"
#include "core/src/epochs/epoch_reservation.h"
#include "core/src/wal/commit_services.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

// Blocks in wait_until_visible(epoch) on its own thread; the constructor
// returns once the thread is blocked there.
class Waiter {
public:
    Waiter(std::shared_ptr<CommitVisibility> visibility, std::uint64_t epoch)
        : visibility_(std::move(visibility)), thread_([this, epoch] {
              outcome_ = visibility_->wait_until_visible(epoch);
              returned_ = true;
          }) {
        while (visibility_->waiters() == 0 && !returned_) std::this_thread::yield();
    }
    ~Waiter() {
        if (thread_.joinable()) thread_.join();
    }

    bool returned() const { return returned_.load(); }
    Result<void> outcome() {
        thread_.join();
        return outcome_;
    }

private:
    std::shared_ptr<CommitVisibility> visibility_;
    std::atomic<bool> returned_{false};
    Result<void> outcome_;
    std::thread thread_;
};

enum class EarlierEnd { Published, Abandoned, RaisedPast };

class VisibilityWait : public ::testing::TestWithParam<EarlierEnd> {};

INSTANTIATE_TEST_SUITE_P(EarlierEpochs, VisibilityWait,
                         ::testing::Values(EarlierEnd::Published, EarlierEnd::Abandoned, EarlierEnd::RaisedPast));

TEST_P(VisibilityWait, AWaiterBlocksUntilEveryEarlierEpochEnds) {
    auto visibility = std::make_shared<CommitVisibility>(5);
    SequencerMutex sequencer;
    std::optional<EpochReservation> earlier;
    std::optional<EpochReservation> own;
    {
        std::unique_lock lock(sequencer);
        earlier.emplace(EpochReservation::reserve(visibility, lock));
        own.emplace(EpochReservation::reserve(visibility, lock));
    }
    Waiter waiter(visibility, own->epoch());
    own->publish();
    // Its own epoch is published, the one before it is not: still waiting.
    EXPECT_FALSE(waiter.returned());
    EXPECT_EQ(visibility->visible_epoch(), 5u);
    EXPECT_EQ(visibility->waiters(), 1u);

    switch (GetParam()) {
        case EarlierEnd::Published: earlier->publish(); break;
        case EarlierEnd::Abandoned: earlier.reset(); break;
        case EarlierEnd::RaisedPast: visibility->raise_to(own->epoch()); break;
    }
    const Result<void> outcome = waiter.outcome();
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(visibility->visible_epoch(), 7u);
    EXPECT_EQ(visibility->waiters(), 0u);
}

TEST(VisibilityWaitStop, StoppedWaitsFailWithTheFirstReasonButAVisibleEpochNeverWaits) {
    auto visibility = std::make_shared<CommitVisibility>(3);
    Waiter waiter(visibility, 4);
    visibility->stop_waits(Error::other("first reason"));
    visibility->stop_waits(Error::other("second reason"));
    const Result<void> outcome = waiter.outcome();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), "first reason");

    // Later waits fail at once, unless their epoch is visible already.
    auto later = visibility->wait_until_visible(4);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().text(), "first reason");
    EXPECT_TRUE(visibility->wait_until_visible(3).has_value());
}

class DatabaseVisibilityWait : public pipeline_test::PipelineFixture {};

TEST_F(DatabaseVisibilityWait, PoisoningWakesAWaiterWithTheRefusal) {
    std::optional<EpochReservation> pending;
    {
        std::unique_lock lock(core().commit_sequencer());
        pending.emplace(EpochReservation::reserve(core().visibility(), lock));
    }
    Waiter waiter(core().visibility(), pending->epoch());
    EXPECT_FALSE(waiter.returned());
    (void)poison_after_commit(core(), pending->epoch(), Error::other("injected failure"));
    const Result<void> outcome = waiter.outcome();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), core().poison()->refusal().text());
    EXPECT_NE(outcome.error().text().find("injected failure"), std::string::npos) << outcome.error().text();
}

TEST_F(DatabaseVisibilityWait, ClosingTheDatabaseWakesAWaiterForAnEpochNoOneWillPublish) {
    const std::shared_ptr<CommitVisibility> visibility = core().visibility();
    Waiter waiter(visibility, core().data_version() + 1);
    open_test::close_or_fail(database_);
    database_.reset();
    const Result<void> outcome = waiter.outcome();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), "database core is not open (lifecycle state: closed)");
}

}  // namespace
}  // namespace rerazuder::core
