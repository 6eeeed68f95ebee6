#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/guards/lifecycle_cell.h"
#include "core/src/guards/operation_registry.h"

namespace rerazuder::core {
namespace {

std::shared_ptr<LifecycleCell> open_cell() {
    auto cell = std::make_shared<LifecycleCell>();
    cell->state = LifecycleState::Open;
    return cell;
}

std::uint64_t in_flight(LifecycleCell& cell) {
    std::lock_guard lock(cell.mu);
    return cell.in_flight;
}

TEST(InflightGuardTest, CloserWaitsUntilTheLastGuardIsDropped) {
    auto cell = open_cell();
    std::vector<InflightGuard> guards;
    for (int i = 0; i < 3; ++i) guards.push_back(*begin_operation(cell));
    EXPECT_EQ(in_flight(*cell), 3u);

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        std::unique_lock lock(cell->mu);
        cell->idle.wait(lock, [&] { return cell->in_flight == 0; });
        closed = true;
    });
    guards.pop_back();
    guards.pop_back();
    EXPECT_EQ(in_flight(*cell), 1u);
    EXPECT_FALSE(closed);
    // Dropped on another thread, as an operation finishing elsewhere would.
    std::thread([g = std::move(guards.back())] {}).join();
    guards.clear();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(in_flight(*cell), 0u);
}

TEST(InflightGuardTest, ReleaseAtZeroStaysAtZero) {
    auto cell = open_cell();
    { InflightGuard stray(cell); }
    EXPECT_EQ(in_flight(*cell), 0u);
}

TEST(InflightGuardTest, BeginIsRefusedUnlessOpenOrWhenTheCounterIsFull) {
    auto cell = open_cell();
    struct Case {
        LifecycleState state;
        const char* shown;
    };
    const Case cases[] = {
        {LifecycleState::Opening, "opening"}, {LifecycleState::Draining, "draining"},
        {LifecycleState::Closing, "closing"}, {LifecycleState::Closed, "closed"},
        {LifecycleState::Poisoned, "poisoned"},
    };
    for (const Case& c : cases) {
        cell->state = c.state;
        const auto not_open = begin_operation(cell);
        ASSERT_FALSE(not_open.has_value()) << c.shown;
        EXPECT_EQ(not_open.error().message(),
                  std::string("transaction conflict: database core is not open (lifecycle state: ") + c.shown + ")");
    }
    EXPECT_EQ(in_flight(*cell), 0u);

    cell->state = LifecycleState::Open;
    cell->in_flight = std::numeric_limits<std::uint64_t>::max();
    auto refused = begin_operation(cell);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "table is full: operation counter exhausted");
    cell->in_flight = 0;
}

TEST(OperationRegistryTest, RegistrationsAreListedUntilDropped) {
    auto registry = std::make_shared<OperationRegistry>();
    EXPECT_EQ(oldest_registered_epoch(*registry), std::nullopt);
    auto first = register_operation(registry, 7, 40, [] { return std::string("scan t"); });
    {
        auto second = register_operation(registry, 9, 30, [] { return std::string("build index"); });
        EXPECT_NE(first.id(), second.id());
        // Registered later at an older epoch (a backup's): its rows are kept too.
        EXPECT_EQ(oldest_registered_epoch(*registry), 30u);
        std::lock_guard lock(registry->mu);
        ASSERT_EQ(registry->operations.size(), 2u);
        EXPECT_EQ(registry->operations.at(second.id()).describe(), "build index");
    }
    EXPECT_EQ(oldest_registered_epoch(*registry), 40u) << "dropping a registration restores the oldest epoch";
    { OperationRegistration never_inserted(registry, 12345, 1); }
    std::lock_guard lock(registry->mu);
    ASSERT_EQ(registry->operations.size(), 1u);
    EXPECT_EQ(registry->operations.at(first.id()).kind, 7u);
}

// An entry let go of in one registry and the next one listed in another:
// each lists only its own, with what it was registered with.
TEST(OperationRegistryTest, AnEntryListedAfterOneWentCarriesOnlyItsOwnFields) {
    auto first = std::make_shared<OperationRegistry>();
    auto second = std::make_shared<OperationRegistry>();
    {
        auto gone = register_operation(first, 9, 30, [] { return std::string("build index"); });
    }
    auto listed = register_operation(second, 4, 50, [] { return std::string("snapshot of t"); });
    auto again = register_operation(first, 2, 70, [] { return std::string("backup"); });
    EXPECT_EQ(oldest_registered_epoch(*second), 50u);
    EXPECT_EQ(oldest_registered_epoch(*first), 70u);
    std::lock_guard lock(second->mu);
    ASSERT_EQ(second->operations.size(), 1u);
    const OperationRegistry::Entry& entry = second->operations.at(listed.id());
    EXPECT_EQ(entry.kind, 4u);
    EXPECT_EQ(entry.epoch, 50u);
    EXPECT_EQ(entry.describe(), "snapshot of t");
    std::lock_guard first_lock(first->mu);
    ASSERT_EQ(first->operations.size(), 1u);
    EXPECT_EQ(first->operations.at(again.id()).describe(), "backup");
}

}  // namespace
}  // namespace rerazuder::core
