#include "core/src/lease/lock_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/execution/fake_monotonic_clock.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using namespace std::chrono_literals;
using platform::IoErrorKind;
using platform::fs::FileOpen;
using platform::fs::UniqueFd;

TEST(LockFile, SecondHandleIsRefusedUntilUnlocked) {
    testing::ScratchDir dir;
    dir.write(".lock", "");
    auto a = platform::fs::open_file(dir.at(".lock"), platform::fs::FileOpen::ReadWrite);
    auto b = platform::fs::open_file(dir.at(".lock"), platform::fs::FileOpen::ReadWrite);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(try_lock_exclusive(a->get()).has_value());
    EXPECT_FALSE(try_lock_exclusive(b->get()).has_value());
    ASSERT_TRUE(unlock_file(a->get()).has_value());
    EXPECT_TRUE(try_lock_exclusive(b->get()).has_value());
}

// Two handles on one file, the first holding the lock, and a moved clock
// whose sleeps are recorded instead of waited.
class ContendedLock : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write(".lock", "");
        holder = open(FileOpen::ReadWrite);
        contender = open(FileOpen::ReadWrite);
        ASSERT_TRUE(try_lock_exclusive(holder.get()).has_value());
    }

    UniqueFd open(FileOpen how) {
        auto fd = platform::fs::open_file(dir.at(".lock"), how);
        if (!fd) ADD_FAILURE() << fd.error().text();
        return fd ? std::move(*fd) : UniqueFd();
    }

    // Sleeps move the clock; `on_sleep` runs after each one with its index.
    LockWaiting waiting(std::function<void(std::size_t)> on_sleep = {}) {
        return LockWaiting{clock, [this, on_sleep](std::chrono::steady_clock::duration d) {
                               sleeps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(d));
                               clock->advance(d);
                               if (on_sleep) on_sleep(sleeps.size() - 1);
                           }};
    }

    testing::ScratchDir dir;
    UniqueFd holder;
    UniqueFd contender;
    std::shared_ptr<test::FakeMonotonicClock> clock = std::make_shared<test::FakeMonotonicClock>();
    std::vector<std::chrono::microseconds> sleeps;
};

TEST_F(ContendedLock, ZeroTimeOutTriesOnceAndKeepsTheSystemError) {
    auto locked = acquire_lock_file(contender.get(), 0, waiting());
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().kind(), IoErrorKind::WouldBlock);
    EXPECT_EQ(locked.error().os_code(), EAGAIN);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ContendedLock, BacksOffUntilTheDeadlineAndNeverSleepsPastIt) {
    auto locked = acquire_lock_file(contender.get(), 120, waiting());
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().kind(), IoErrorKind::WouldBlock);
    EXPECT_EQ(locked.error().text(), "could not acquire database lock within 120ms");
    // Attempts at 0, 1, 11, 61, 111 and 120 ms: the last sleep is clipped.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::microseconds>{1ms, 10ms, 50ms, 50ms, 9ms}));
}

TEST_F(ContendedLock, TakesTheLockReleasedDuringTheBackOff) {
    auto locked = acquire_lock_file(contender.get(), 10'000, waiting([this](std::size_t sleep) {
                                        if (sleep == 1) {
                                            ASSERT_TRUE(unlock_file(holder.get()).has_value());
                                        }
                                    }));
    ASSERT_TRUE(locked.has_value()) << locked.error().text();
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_FALSE(try_lock_exclusive(holder.get()).has_value());
}

TEST_F(ContendedLock, AnErrorOtherThanContentionIsNotRetried) {
    // A write lock needs a handle open for writing.
    UniqueFd read_only = open(FileOpen::Read);
    auto locked = acquire_lock_file(read_only.get(), 10'000, waiting());
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().os_code(), EBADF);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ContendedLock, TheRealWaitGivesUpWithTheTimeOutMessage) {
    auto locked = acquire_lock_file(contender.get(), 15);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().text(), "could not acquire database lock within 15ms");
}

}  // namespace
}  // namespace rerazuder::core
