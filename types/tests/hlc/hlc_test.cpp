#include "types/src/hlc/hlc.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::types {
namespace {

constexpr std::uint32_t kMaxLogical = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxPhysical = std::numeric_limits<std::uint64_t>::max();

class FakeClock final : public PhysicalClock {
public:
    explicit FakeClock(std::uint64_t micros) : micros_(micros) {}
    std::uint64_t now_micros() const override { return micros_.load(); }
    void set(std::uint64_t micros) { micros_.store(micros); }

private:
    std::atomic<std::uint64_t> micros_;
};

struct ClockFixture : ::testing::Test {
    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>(1000);

    std::unique_ptr<Hlc> make(std::uint32_t node = 0) {
        return std::make_unique<Hlc>(node, Hlc::kDefaultMaxSkew, fake);
    }
};

TEST_F(ClockFixture, NowIsStrictlyIncreasingWhilePhysicalTimeStandsStillOrStepsBack) {
    auto hlc = make(7);
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{1000, 0, 7}));
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{1000, 1, 7}));
    fake->set(2000);
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{2000, 0, 7}));
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{2000, 1, 7}));
    fake->set(1500);  // the wall clock steps back
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{2000, 2, 7}));
    fake->set(2001);
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{2001, 0, 7}));
}

TEST_F(ClockFixture, LogicalCounterSaturatesInsteadOfWrapping) {
    auto hlc = make();
    // Reaching the maximum by ticking would take 2^32 calls; merge it in.
    hlc->update(HlcTimestamp{1000, kMaxLogical - 1, 9});
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{1000, kMaxLogical, 0}));
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{1000, kMaxLogical, 0}));
    fake->set(1001);
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{1001, 0, 0}));

    // With the physical part at its maximum too, a saturated observed
    // timestamp cannot move the clock past its own tick.
    fake->set(kMaxPhysical);
    EXPECT_EQ(hlc->update(HlcTimestamp{kMaxPhysical, kMaxLogical, 1}), (HlcTimestamp{kMaxPhysical, 0, 0}));
    EXPECT_EQ(*hlc->now(), (HlcTimestamp{kMaxPhysical, 1, 0}));
}

TEST_F(ClockFixture, UpdateMergesObservedTimestamps) {
    struct Case {
        const char* what;
        HlcTimestamp before;  // merged first to set the local state, if nonzero
        HlcTimestamp observed;
        HlcTimestamp expected;
    };
    const Case cases[] = {
        {"all-zero observed acts as an unchecked now", {}, {0, 0, 0}, {1000, 0, 3}},
        {"observed ahead takes its physical part and logical + 1", {}, {10'001'000, 5, 1}, {10'001'000, 6, 3}},
        {"equal tick with a greater node bumps the logical part", {999, kMaxLogical, 0}, {1000, 1, 4},
         {1000, 2, 3}},
        {"equal tick with an equal node bumps the logical part", {999, kMaxLogical, 0}, {1000, 1, 3},
         {1000, 2, 3}},
        {"equal tick with a smaller node keeps the local tick", {999, kMaxLogical, 0}, {1000, 1, 2},
         {1000, 1, 3}},
        {"same physical keeps the larger logical part", {1000, 7, 0}, {1000, 8, 9}, {1000, 9, 3}},
        {"saturated observed logical moves physical forward", {}, {5000, kMaxLogical, 1}, {5001, 0, 3}},
        {"saturated observed parts saturate the physical part", {}, {kMaxPhysical, kMaxLogical, 1},
         {kMaxPhysical, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto hlc = make(3);
        if (c.before != HlcTimestamp{}) {
            hlc->update(c.before);
        }
        EXPECT_EQ(hlc->update(c.observed), c.expected);
    }
}

TEST_F(ClockFixture, NowAfterMergingAFutureTimestampStaysAhead) {
    auto hlc = make();
    const HlcTimestamp merged = hlc->update(HlcTimestamp{10'001'000, 0, 5});
    EXPECT_EQ(merged, (HlcTimestamp{10'001'000, 1, 0}));
    const HlcTimestamp next = *hlc->now();
    EXPECT_GT(next, merged);
    EXPECT_EQ(next, (HlcTimestamp{10'001'000, 2, 0}));
}

TEST_F(ClockFixture, SkewBeyondTheMaximumRefusesNowButNotUpdate) {
    auto hlc = make();
    hlc->set_recorded_skew_for_testing(500'000);  // equal to the maximum: allowed
    ASSERT_TRUE(hlc->now().has_value());
    hlc->set_recorded_skew_for_testing(600'000);
    const auto refused = hlc->now();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "clock skew of 600ms exceeds the configured maximum 500ms");
    // A refusal leaves the state alone; update never checks skew.
    EXPECT_EQ(hlc->update(HlcTimestamp{}), (HlcTimestamp{1000, 1, 0}));
}

TEST_F(ClockFixture, ConcurrentCallersNeverSeeTheSameTimestamp) {
    auto hlc = make();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<HlcTimestamp>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                seen[t].push_back(i % 2 == 0 ? *hlc->now() : hlc->update(HlcTimestamp{}));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<HlcTimestamp> all;
    for (const auto& v : seen) {
        for (std::size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(SystemClockTest, ReadsMicrosecondsNearTheWallClock) {
    // 2020-01-01 in microseconds; any sane test machine is past it.
    EXPECT_GT(SystemClock{}.now_micros(), 1'577'836'800'000'000ull);
}

}  // namespace
}  // namespace rerazuder::types
