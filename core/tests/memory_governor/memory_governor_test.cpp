#include "core/src/memory_governor/memory_governor.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/memory_governor/memory_reservation.h"

namespace rerazuder::core {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::shared_ptr<MemoryGovernor> governor_for(std::uint64_t budget) {
    auto g = MemoryGovernor::create(MemoryGovernorConfig::for_budget(budget));
    EXPECT_TRUE(g.has_value());
    return *g;
}

std::string refusal(const tl::expected<void, MemoryGovernorError>& r) {
    return r ? "granted" : r.error().display();
}

TEST(MemoryGovernorConfigTest, ValidationReportsTheFirstFailure) {
    struct Case {
        const char* what;
        void (*edit)(MemoryGovernorConfig&);
        const char* message;  // nullptr: valid
    };
    const Case cases[] = {
        {"defaults", [](MemoryGovernorConfig&) {}, nullptr},
        {"zero max", [](MemoryGovernorConfig& c) { c.max_bytes = 0; }, "max_bytes must be nonzero"},
        {"floor above max", [](MemoryGovernorConfig& c) { c.reserved_floor_bytes = 1001; },
         "reserved_floor_bytes must not exceed max_bytes"},
        {"class above max", [](MemoryGovernorConfig& c) { c.class_budgets[8] = 1001; },
         "class budgets must not exceed max_bytes"},
        {"zero threshold", [](MemoryGovernorConfig& c) { c.escalation_thresholds[0] = 0; },
         "escalation thresholds must be in (0, 1]"},
        {"threshold above 1", [](MemoryGovernorConfig& c) { c.escalation_thresholds[3] = 1.01; },
         "escalation thresholds must be in (0, 1]"},
        {"NaN threshold", [](MemoryGovernorConfig& c) { c.escalation_thresholds[2] = kNan; },
         "escalation thresholds must be in (0, 1]"},
        {"repeated threshold", [](MemoryGovernorConfig& c) { c.escalation_thresholds = {0.7, 0.7, 0.9, 0.95}; },
         "escalation thresholds must be strictly increasing in S1E-003 order"},
        {"hysteresis at first threshold", [](MemoryGovernorConfig& c) { c.hysteresis = 0.7; },
         "hysteresis must be in [0, reject_low_priority)"},
        {"negative hysteresis", [](MemoryGovernorConfig& c) { c.hysteresis = -0.01; },
         "hysteresis must be in [0, reject_low_priority)"},
        {"NaN hysteresis", [](MemoryGovernorConfig& c) { c.hysteresis = kNan; },
         "hysteresis must be in [0, reject_low_priority)"},
        {"zero max wins over the rest", [](MemoryGovernorConfig& c) { c = MemoryGovernorConfig{}; },
         "max_bytes must be nonzero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryGovernorConfig config = MemoryGovernorConfig::for_budget(1000);
        c.edit(config);
        const auto g = MemoryGovernor::create(config);
        if (c.message == nullptr) {
            EXPECT_TRUE(g.has_value());
        } else {
            ASSERT_FALSE(g.has_value());
            EXPECT_EQ(g.error().display(), std::string("invalid memory governor configuration: ") + c.message);
        }
    }
}

TEST(MemoryGovernorTest, DefaultConfigurationForABudget) {
    const auto c = MemoryGovernorConfig::for_budget(kDefaultMemoryBudgetBytes);
    EXPECT_EQ(c.max_bytes, 1073741824u);
    EXPECT_EQ(c.reserved_floor_bytes, 134217728u);
    EXPECT_EQ(c.class_budgets[3], 1073741824u);
}

TEST(MemoryGovernorTest, ReservedFloorIsOnlyForReplicationAndNetworkBuffers) {
    auto g = governor_for(1000);
    EXPECT_EQ(refusal(g->reserve(MemoryClass::PageCache, 500)), "granted");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::QueryExecution, 376)),
              "memory reservation of 376 bytes for query_execution rejected: 375 bytes available");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::QueryExecution, 375)), "granted");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::DecodedCache, 1)),
              "memory reservation of 1 bytes for decoded_cache rejected: 0 bytes available");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::NetworkBuffers, 125)), "granted");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::Replication, 1)),
              "memory reservation of 1 bytes for replication rejected: 0 bytes available");
    EXPECT_EQ(g->global_used(), 1000u);
    EXPECT_EQ(g->class_used(MemoryClass::QueryExecution), 375u);
    EXPECT_EQ(g->class_used(MemoryClass::DecodedCache), 0u) << "a refusal must roll its bytes back";
    EXPECT_EQ(g->granted(), 3u);
    EXPECT_EQ(g->denied(), 3u);
}

TEST(MemoryGovernorTest, OversizedAndClassBudgetRefusals) {
    MemoryGovernorConfig config = MemoryGovernorConfig::for_budget(1000);
    config.class_budgets[static_cast<int>(MemoryClass::AiCandidates)] = 100;
    auto g = *MemoryGovernor::create(config);
    EXPECT_EQ(refusal(g->reserve(MemoryClass::Replication, 1001)),
              "memory reservation of 1001 bytes for replication rejected: 0 bytes available");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::AiCandidates, 60)), "granted");
    // The class budget refuses, but the text speaks of global headroom.
    EXPECT_EQ(refusal(g->reserve(MemoryClass::AiCandidates, 41)),
              "memory reservation of 41 bytes for ai_candidates rejected: 815 bytes available");
    EXPECT_EQ(refusal(g->reserve(MemoryClass::AiCandidates, 0)), "granted");
    EXPECT_EQ(g->granted(), 1u) << "zero-byte reservations record nothing";
    EXPECT_EQ(g->global_used(), 60u);
}

TEST(MemoryGovernorTest, PressureLevelRisesFallsWithHysteresisAndRejectsLowPriority) {
    auto g = governor_for(1000);
    ASSERT_TRUE(g->reserve(MemoryClass::ResultBuffering, 700));
    EXPECT_EQ(g->level(), 1);
    EXPECT_EQ(refusal(g->reserve(MemoryClass::Backup, 1)),
              "low-priority memory reservation for backup rejected: memory pressure (S1E-003 escalation step 1)");
    EXPECT_FALSE(g->reserve(MemoryClass::Compaction, 1));
    EXPECT_EQ(g->low_priority_rejections(), 2u);
    EXPECT_EQ(g->denied(), 2u);

    g->release(MemoryClass::ResultBuffering, 40);  // 0.66 >= 0.7 - 0.05
    EXPECT_EQ(g->level(), 1);
    g->release(MemoryClass::ResultBuffering, 20);  // 0.64
    EXPECT_EQ(g->level(), 0);
    EXPECT_TRUE(g->reserve(MemoryClass::Backup, 1));
    EXPECT_EQ(g->critical_escalations(), 0u);
}

TEST(MemoryGovernorTest, JumpToTheTopLevelCountsOneCriticalEscalation) {
    auto g = governor_for(1000);
    ASSERT_TRUE(g->reserve(MemoryClass::Replication, 960));
    EXPECT_EQ(g->level(), 4);
    EXPECT_EQ(g->critical_escalations(), 1u);
    ASSERT_TRUE(g->reserve(MemoryClass::Replication, 10));
    EXPECT_EQ(g->critical_escalations(), 1u);
    g->release(MemoryClass::Replication, 970);
    EXPECT_EQ(g->level(), 0);
    ASSERT_TRUE(g->reserve(MemoryClass::Replication, 900));
    EXPECT_EQ(g->level(), 3);
    EXPECT_EQ(g->critical_escalations(), 2u);
}

TEST(MemoryGovernorTest, ReleasingMoreThanReservedStopsAtZero) {
#ifndef NDEBUG
    GTEST_SKIP() << "debug builds assert on over-release";
#endif
    auto g = governor_for(1000);
    ASSERT_TRUE(g->reserve(MemoryClass::PageCache, 100));
    ASSERT_TRUE(g->reserve(MemoryClass::DecodedCache, 50));
    g->release(MemoryClass::PageCache, 300);
    EXPECT_EQ(g->class_used(MemoryClass::PageCache), 0u);
    EXPECT_EQ(g->global_used(), 0u);
    // Accounting stays usable: nothing wrapped to a huge value.
    EXPECT_TRUE(g->reserve(MemoryClass::PageCache, 875));
    EXPECT_EQ(g->class_used(MemoryClass::DecodedCache), 50u);
}

TEST(MemoryGovernorTest, ConcurrentReservationsNeverStayAboveTheLimit) {
    auto g = governor_for(1000);
    constexpr int kThreads = 16;
    std::atomic<int> granted{0};
    std::vector<std::optional<MemoryReservation>> held(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto r = MemoryReservation::reserve(g, MemoryClass::PageCache, 100);
            if (r) {
                ++granted;
                held[t].emplace(std::move(*r));
            }
        });
    }
    for (auto& th : threads) th.join();
    // Refusals near the limit may be spurious, but every one rolled back.
    EXPECT_LE(granted.load(), 8);
    EXPECT_EQ(g->global_used(), 100u * static_cast<std::uint64_t>(granted.load()));
    EXPECT_EQ(g->class_used(MemoryClass::PageCache), g->global_used());
    EXPECT_EQ(g->granted() + g->denied(), static_cast<std::uint64_t>(kThreads));
    held.clear();
    EXPECT_EQ(g->global_used(), 0u);
    EXPECT_EQ(g->level(), 0);
}

TEST(MemoryReservationTest, GivesBytesBackWhenDroppedAndOnShrink) {
    auto g = governor_for(1000);
    {
        auto r = MemoryReservation::reserve(g, MemoryClass::QueryExecution, 100);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->resize(300));
        EXPECT_EQ(g->class_used(MemoryClass::QueryExecution), 300u);
        EXPECT_FALSE(r->resize(900)) << "growth past the limit must be refused";
        EXPECT_EQ(r->bytes(), 300u);
        EXPECT_TRUE(r->resize(120));
        EXPECT_EQ(g->global_used(), 120u);
        MemoryReservation moved = std::move(*r);
        EXPECT_EQ(g->global_used(), 120u);
    }
    EXPECT_EQ(g->global_used(), 0u);
    EXPECT_FALSE(MemoryReservation::reserve(g, MemoryClass::QueryExecution, 876).has_value());
}

struct FakeCache final : MemoryConsumer {
    std::uint64_t bytes;
    explicit FakeCache(std::uint64_t b) : bytes(b) {}
    std::uint64_t resident_bytes() const override { return bytes; }
    std::uint64_t reclaim(std::uint64_t) override { return 0; }
};

TEST(MemoryGovernorTest, ConsumersAreHeldWeakly) {
    auto g = governor_for(1000);
    auto a = std::make_shared<FakeCache>(10);
    auto b = std::make_shared<FakeCache>(32);
    g->register_consumer(a);
    g->register_consumer(b);
    EXPECT_EQ(g->consumer_resident_bytes(), 42u);
    b.reset();
    EXPECT_EQ(g->consumer_resident_bytes(), 10u);
    EXPECT_EQ(a.use_count(), 1);
}

}  // namespace
}  // namespace rerazuder::core
