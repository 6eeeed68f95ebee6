/*
 * Checks what closing a database does to three things: the caller's handle, the hold on the root
 * directory, and the lifecycle cell that admits operations. A close is refused while another
 * handle is held, waits for operations in flight, and also goes through on a poisoned database.
 * The lifecycle cell is shared, so a test that copies its pointer first can still read the state
 * after the database is gone.
 */
#include "core/src/open/database_assembly.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::ScratchRoot;

TEST(DatabaseClose, ReleasesTheRootOnlyWhenNoOtherHandleHoldsIt) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    std::shared_ptr<Database> other = *db;
    auto busy = close_database(*db);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().message(), "database still has 1 shared handles");
    EXPECT_FALSE(root.is_free());
    // A refused close leaves the lifecycle open, so a new operation is still admitted. The guard
    // it returns is a temporary that ends with this statement, so the next close has nothing to
    // wait for.
    ASSERT_TRUE(begin_operation((*db)->core().lifecycle()).has_value());

    other.reset();
    // Copied before the close, because a successful close sets `*db` to null and the cell could no
    // longer be reached through it.
    const std::shared_ptr<LifecycleCell> lifecycle = (*db)->core().lifecycle();
    ASSERT_TRUE(close_database(*db).has_value());
    EXPECT_EQ(*db, nullptr);
    EXPECT_TRUE(root.is_free());
    EXPECT_EQ(lifecycle_state(*lifecycle), LifecycleState::Closed);
}

// The close refuses new operations at once and returns once the operations
// in flight are done.
TEST(DatabaseClose, DrainsTheOperationsInFlight) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    const std::shared_ptr<LifecycleCell> lifecycle = (*db)->core().lifecycle();
    auto in_flight = begin_operation(lifecycle);
    ASSERT_TRUE(in_flight.has_value());

    std::thread closer([&] { EXPECT_TRUE(close_database(*db).has_value()); });
    while (lifecycle_state(*lifecycle) != LifecycleState::Draining) std::this_thread::yield();
    // The loop above has seen the draining state, and `in_flight` keeps the close from finishing,
    // so this refusal does not depend on thread timing.
    auto refused = begin_operation(lifecycle);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "transaction conflict: database core is not open (lifecycle state: draining)");
    EXPECT_FALSE(root.is_free());

    { InflightGuard done = std::move(*in_flight); }
    // The close can return only because the guard above has ended; the join also orders the
    // closer's work before the checks below.
    closer.join();
    EXPECT_TRUE(root.is_free());
    EXPECT_EQ(lifecycle_state(*lifecycle), LifecycleState::Closed);
}

// A poisoned database is released all the same: the next open recovers it.
TEST(DatabaseClose, ReleasesAPoisonedDatabase) {
    ScratchRoot root;
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    poison_lifecycle(*(*db)->core().lifecycle());
    ASSERT_TRUE(close_database(*db).has_value());
    EXPECT_TRUE(root.is_free());
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
}

}  // namespace
}  // namespace rerazuder::core
