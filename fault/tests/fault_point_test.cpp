#include "fault/src/fault_point.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault/src/testing.h"

namespace rerazuder::fault {
namespace {

using namespace std::chrono_literals;

CallbackAction callback(std::function<void(std::string_view)> fn) {
    return CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(std::move(fn))};
}

TEST(FaultPointTest, DisabledRegistryLetsArmedPointsPassWithoutCounting) {
    testing::reset();
    testing::arm("wal.append.before", FailAction{});
    EXPECT_TRUE(fault_point("wal.append.before").has_value());
    EXPECT_EQ(testing::hits("wal.append.before"), 0u);

    testing::InjectionScope scope;
    EXPECT_FALSE(fault_point("wal.append.before").has_value());
    EXPECT_EQ(testing::hits("wal.append.before"), 1u);
}

TEST(FaultPointTest, UnarmedPointsSucceedWhileEnabled) {
    testing::InjectionScope scope;
    testing::arm("wal.fsync.before", FailAction{});
    EXPECT_TRUE(fault_point("wal.fsync.after").has_value());
    EXPECT_EQ(testing::hits("wal.fsync.after"), std::nullopt);
}

TEST(FaultPointTest, RemainingFiringsRunOutButHitsKeepCounting) {
    struct Case {
        std::optional<std::uint64_t> remaining;
        std::vector<bool> fails;  // outcome of successive calls
    };
    const Case cases[] = {
        {2, {true, true, false, false}},
        {0, {false, false, false, false}},
        {std::nullopt, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        testing::InjectionScope scope;
        testing::arm("txn.prepare.before", FailAction{}, c.remaining);
        for (std::size_t i = 0; i < c.fails.size(); ++i) {
            const auto r = fault_point("txn.prepare.before");
            EXPECT_EQ(!r.has_value(), c.fails[i]) << "call " << i;
            if (!r.has_value()) {
                EXPECT_EQ(r.error().display(), "injected fault at `txn.prepare.before`");
            }
        }
        EXPECT_EQ(testing::hits("txn.prepare.before"), c.fails.size());
    }
}

TEST(FaultPointTest, ArmingAgainReplacesTheSpecAndItsHits) {
    testing::InjectionScope scope;
    testing::arm("catalog.publish.before", FailAction{});
    EXPECT_FALSE(fault_point("catalog.publish.before").has_value());
    testing::arm("catalog.publish.before", FailAction{}, 0);
    EXPECT_TRUE(fault_point("catalog.publish.before").has_value());
    EXPECT_EQ(testing::hits("catalog.publish.before"), 1u);
    testing::disarm("catalog.publish.before");
    EXPECT_TRUE(fault_point("catalog.publish.before").has_value());
}

TEST(FaultPointTest, SleepDelaysThenSucceeds) {
    testing::InjectionScope scope;
    testing::arm("directory.sync", SleepAction{20ms});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fault_point("directory.sync").has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(FaultPointTest, CallbackRunsWithoutRegistryLocksHeld) {
    testing::InjectionScope scope;
    std::vector<std::string> seen;
    testing::arm("index.publish.before", callback([&](std::string_view name) {
                     seen.emplace_back(name);
                     // Reaching another point from inside a callback must not deadlock.
                     seen.push_back(fault_point("index.publish.after").has_value() ? "inner ok" : "inner failed");
                 }));
    testing::arm("index.publish.after", FailAction{});
    EXPECT_TRUE(fault_point("index.publish.before").has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"index.publish.before", "inner failed"}));
}

TEST(FaultPointTest, BarrierIsCreatedOnFirstSignalAndWakesWaiters) {
    testing::InjectionScope scope;
    testing::arm("job.publish.before", BarrierAction{"publish"});
    EXPECT_TRUE(fault_point("job.publish.before").has_value());
    EXPECT_EQ(testing::barrier_arrivals("publish"), 1u);

    std::atomic<bool> reached{false};
    std::thread waiter([&] { reached = testing::wait_for_barrier("publish", 3, 10s); });
    EXPECT_TRUE(fault_point("job.publish.before").has_value());
    EXPECT_TRUE(fault_point("job.publish.before").has_value());
    waiter.join();
    EXPECT_TRUE(reached);
    EXPECT_FALSE(testing::wait_for_barrier("publish", 4, 1ms));
}

TEST(FaultPointTest, ResetDisablesAndForgetsEverything) {
    {
        testing::InjectionScope scope;
        testing::arm("manifest.publication", FailAction{});
        testing::arm("directory.rename", BarrierAction{"b"});
        ASSERT_TRUE(fault_point("directory.rename").has_value());
    }
    EXPECT_EQ(testing::hits("manifest.publication"), std::nullopt);
    EXPECT_EQ(testing::barrier_arrivals("b"), 0u);
    testing::enable();
    EXPECT_TRUE(fault_point("manifest.publication").has_value());
    testing::reset();
}

TEST(FaultPointDeathTest, PanicEndsTheProcessNamingThePoint) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            testing::enable();
            testing::arm("commit.publish.after", PanicAction{});
            (void)fault_point("commit.publish.after");
        },
        "injected fault at `commit.publish.after`");
}

}  // namespace
}  // namespace rerazuder::fault
