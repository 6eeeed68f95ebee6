#include "core/src/database/transaction_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/database/database_test_support.h"
#include "core/tests/locks/lock_test_support.h"

namespace rerazuder::core {
namespace {

using lock_test::eventually;
using lock_test::outcome_text;

using namespace std::chrono_literals;

struct TransactionLocksTest : ::testing::Test {
    database_test::ScratchCore scratch;
    const Database database{scratch.shared(), std::nullopt};
    LockManager& locks = *scratch.core().lock_manager();
    const LockTarget r1 = lock_target::Row{3, 1};
    const LockTarget r2 = lock_target::Row{3, 2};
    const LockTarget r3 = lock_target::Row{3, 3};

    // lock_keys on its own thread; returns once the call waits in the lock
    // manager or has ended.
    std::future<Result<void>> start(std::uint64_t txn, std::vector<LockTarget> targets,
                                    std::optional<CancellationScope> scope = std::nullopt) {
        const std::uint64_t before = locks.waiting_count();
        auto call = std::async(std::launch::async, [this, txn, targets = std::move(targets), scope] {
            return lock_keys(database, txn, targets, true, scope ? &*scope : nullptr);
        });
        EXPECT_TRUE(eventually(
            [&] { return locks.waiting_count() > before || call.wait_for(0s) == std::future_status::ready; }));
        return call;
    }
    static bool ended(const std::future<Result<void>>& call) { return call.wait_for(0s) == std::future_status::ready; }
};

TEST_F(TransactionLocksTest, ASecondTransactionWaitsUntilTheFirstReleases) {
    ASSERT_EQ(outcome_text(lock_keys(database, 1, std::vector{r1, r2}, true)), "granted");
    auto second = start(2, {r2});
    ASSERT_FALSE(ended(second));
    release_transaction_locks(database, 1);
    EXPECT_EQ(outcome_text(second.get()), "granted");
    // Shared keys of two transactions do not wait for each other.
    ASSERT_EQ(outcome_text(lock_keys(database, 3, std::vector{r3}, false)), "granted");
    ASSERT_EQ(outcome_text(lock_keys(database, 4, std::vector{r3}, false)), "granted");
    for (const std::uint64_t txn : {2, 3, 4}) release_transaction_locks(database, txn);
    EXPECT_TRUE(locks.idle());
}

TEST_F(TransactionLocksTest, ACancelledScopeEndsTheWait) {
    ASSERT_EQ(outcome_text(lock_keys(database, 1, std::vector{r1}, true)), "granted");
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    auto second = start(2, {r1}, scope);
    ASSERT_FALSE(ended(second));
    scope.cancel();
    EXPECT_EQ(outcome_text(second.get()), "execution cancelled");
    EXPECT_EQ(locks.waiting_count(), 0u);
    release_transaction_locks(database, 1);
    release_transaction_locks(database, 2);
    EXPECT_TRUE(locks.idle());
}

// The second key closes a wait-for cycle and fails at once: the first key
// stays held, the third is never asked for.
TEST_F(TransactionLocksTest, TheFirstFailureEndsTheLoop) {
    const LockTarget r4 = lock_target::Row{3, 4};
    ASSERT_EQ(outcome_text(lock_keys(database, 5, std::vector{r2}, true)), "granted");
    ASSERT_EQ(outcome_text(lock_keys(database, 7, std::vector{r4}, true)), "granted");
    auto older = start(5, {r4});
    ASSERT_FALSE(ended(older));
    const Result<void> failed = lock_keys(database, 7, std::vector{r1, r2, r3}, true);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Deadlock);

    auto first_key = start(8, {r1});
    auto third_key = start(9, {r3});
    EXPECT_FALSE(ended(first_key)) << "the key before the failure was not kept";
    EXPECT_TRUE(ended(third_key)) << "the key after the failure was locked";
    release_transaction_locks(database, 7);
    EXPECT_EQ(outcome_text(older.get()), "granted");
    EXPECT_EQ(outcome_text(first_key.get()), "granted");
    EXPECT_EQ(outcome_text(third_key.get()), "granted");
    for (const std::uint64_t txn : {5, 8, 9}) release_transaction_locks(database, txn);
    EXPECT_TRUE(locks.idle());
}

}  // namespace
}  // namespace rerazuder::core
