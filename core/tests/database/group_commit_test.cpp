#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/src/guards/lifecycle_cell.h"
#include "core/src/guards/poison_flag.h"
#include "core/src/wal/commit_services.h"
#include "core/tests/database/database_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

// A log whose sync the test holds until it lets it go, counting the syncs.
struct HeldLog {
    std::atomic<int> syncs{0};
    std::atomic<std::uint64_t> appended{0};
    std::atomic<bool> fail{false};
    SyncCoordinator* coordinator = nullptr;
    std::uint64_t followers_before_sync = 0;

    Result<std::uint64_t> sync() {
        ++syncs;
        // The leader syncs only once every other writer waits behind it.
        while (coordinator->waiting_followers() < followers_before_sync) std::this_thread::yield();
        if (fail) return fail_with(Error::io(platform::IoError::with_kind(platform::IoErrorKind::Other, "fsync: EIO")));
        return appended.load();
    }

    static Result<std::uint64_t> fail_with(Error error) { return core::fail(std::move(error)); }
};

struct Outcomes {
    std::vector<std::string> texts;
    std::mutex mu;
    void add(const Result<std::uint64_t>& r) {
        std::lock_guard lock(mu);
        texts.push_back(r ? "durable" : r.error().message());
    }
};

// `writers` committers append one frame each, then all sync at once.
void run_writers(SyncCoordinator& coordinator, HeldLog& log, int writers, Outcomes& outcomes) {
    log.coordinator = &coordinator;
    log.followers_before_sync = static_cast<std::uint64_t>(writers - 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        const std::uint64_t position = ++log.appended;
        threads.emplace_back([&, position] {
            outcomes.add(coordinator.sync_or_poison(position, [&] { return log.sync(); }));
        });
    }
    for (auto& t : threads) t.join();
}

TEST(GroupCommitTest, OneSyncServesEveryWaitingWriter) {
    SyncCoordinator coordinator;
    HeldLog log;
    Outcomes outcomes;
    run_writers(coordinator, log, 6, outcomes);
    EXPECT_EQ(log.syncs.load(), 1);
    EXPECT_EQ(outcomes.texts, std::vector<std::string>(6, "durable"));
    // Already durable: no further sync.
    ASSERT_TRUE(coordinator.sync_or_poison(3, [&] { return log.sync(); }));
    EXPECT_EQ(log.syncs.load(), 1);
}

TEST(GroupCommitTest, AFailedSyncPoisonsTheLeaderWithItsErrorAndTheOthersAfter) {
    auto lifecycle = std::make_shared<LifecycleCell>();
    mark_open(*lifecycle);
    auto poison = std::make_shared<PoisonFlag>();
    SyncCoordinator coordinator(lifecycle, poison);
    HeldLog log;
    log.fail = true;
    Outcomes outcomes;
    run_writers(coordinator, log, 4, outcomes);
    EXPECT_EQ(log.syncs.load(), 1) << "followers of a failed sync do not try again";
    std::sort(outcomes.texts.begin(), outcomes.texts.end());
    EXPECT_EQ(outcomes.texts, (std::vector<std::string>{"database poisoned by fsync error",
                                                        "database poisoned by fsync error",
                                                        "database poisoned by fsync error", "io error: fsync: EIO"}));
    EXPECT_TRUE(coordinator.poisoned());
    EXPECT_EQ(lifecycle_state(*lifecycle), LifecycleState::Poisoned);
    ASSERT_TRUE(poison->is_set());
    EXPECT_EQ(poison->refusal().message(), "database poisoned by fsync error");

    log.fail = false;
    auto later = coordinator.sync_or_poison(1, [&] { return log.sync(); });
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "database poisoned by fsync error");
    EXPECT_EQ(log.syncs.load(), 1);
}

TEST(GroupCommitTest, WritersOfTheDatabaseLogShareOneFsync) {
    database_test::ScratchCore scratch;
    DatabaseCore& core = scratch.core();
    constexpr int kWriters = 5;
    std::vector<std::uint64_t> positions;
    for (int i = 0; i < kWriters; ++i) {
        std::lock_guard lock(core.log()->mutex);
        auto appended = core.log()->wal.append(core.next_transaction_id().value(), Op{Op::CommitTimestamp{1}});
        ASSERT_TRUE(appended) << appended.error().message();
        positions.push_back(*appended);
    }
    fault::testing::InjectionScope injection;
    // The fsync goes ahead once every other writer waits behind it.
    auto hold = std::make_shared<const std::function<void(std::string_view)>>([&](std::string_view) {
        while (core.sync()->waiting_followers() < kWriters - 1) std::this_thread::yield();
    });
    fault::testing::arm("wal.fsync.before", fault::CallbackAction{hold});
    Outcomes outcomes;
    std::vector<std::thread> threads;
    for (const std::uint64_t position : positions) {
        threads.emplace_back([&, position] { outcomes.add(core.sync_log(position)); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(fault::testing::hits("wal.fsync.before"), 1u);
    EXPECT_EQ(outcomes.texts, std::vector<std::string>(kWriters, "durable"));
    std::lock_guard lock(core.log()->mutex);
    EXPECT_GE(core.log()->wal.durable_watermark(), positions.back());
}

}  // namespace
}  // namespace rerazuder::core
