#include "core/src/database/transaction_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/tests/database/database_test_support.h"

namespace rerazuder::core {
namespace {

void wait_for_waiters(const LockManager& locks, std::uint64_t count) {
    while (locks.waiting_count() != count) std::this_thread::yield();
}

// Preparations share the barrier; a definition change waits for all of them
// and then keeps new preparations out until it is done.
TEST(SchemaBarrierTest, PreparationSharesTheBarrierAndADefinitionChangeExcludesIt) {
    database_test::ScratchCore scratch;
    const DatabaseCore& core = scratch.core();
    const LockManager& locks = *core.lock_manager();
    ASSERT_TRUE(lock_schema_barrier_shared(core, 101, nullptr));
    ASSERT_TRUE(lock_schema_barrier_shared(core, 102, nullptr));
    EXPECT_EQ(locks.waiting_count(), 0u);

    std::atomic<bool> ddl_holds{false};
    std::optional<Result<SchemaBarrierGuard>> ddl;
    std::thread changer([&] {
        ddl.emplace(lock_schema_barrier(core));
        ddl_holds = true;
    });
    wait_for_waiters(locks, 1);
    release_schema_barrier(core, 101);
    EXPECT_FALSE(ddl_holds.load());
    release_schema_barrier(core, 102);
    changer.join();
    ASSERT_TRUE(ddl->has_value()) << ddl->error().message();

    std::atomic<bool> prepared{false};
    std::thread preparer([&] {
        EXPECT_TRUE(lock_schema_barrier_shared(core, 103, nullptr));
        prepared = true;
    });
    wait_for_waiters(locks, 1);
    EXPECT_FALSE(prepared.load());
    (*ddl)->release();
    preparer.join();
    EXPECT_TRUE(prepared.load());
    release_schema_barrier(core, 103);
    EXPECT_TRUE(locks.idle());
}

// Two definition changes run one after the other, each under its own id; a
// change that gives the barrier back (published or failed) lets the next one
// through.
TEST(SchemaBarrierTest, DefinitionChangesRunOneAfterTheOther) {
    database_test::ScratchCore scratch;
    const DatabaseCore& core = scratch.core();
    auto first = lock_schema_barrier(core);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    std::optional<Result<SchemaBarrierGuard>> second;
    std::thread next([&] { second.emplace(lock_schema_barrier(core)); });
    wait_for_waiters(*core.lock_manager(), 1);
    EXPECT_FALSE(second.has_value());
    const std::uint64_t first_id = first->txn_id();
    { SchemaBarrierGuard done = std::move(*first); }
    next.join();
    ASSERT_TRUE(second->has_value()) << second->error().message();
    EXPECT_NE((*second)->txn_id(), first_id);
    second.reset();
    EXPECT_TRUE(core.lock_manager()->idle());
}

TEST(SchemaBarrierTest, AForkedProcessCannotTakeTheBarrier) {
    database_test::CoreOptions options;
    options.owner_pid = current_process_id() + 1;
    database_test::ScratchCore scratch(std::move(options));
    auto guard = lock_schema_barrier(scratch.core());
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().kind(), ErrorKind::ForkedProcess);
    EXPECT_TRUE(scratch.core().lock_manager()->idle());
}

}  // namespace
}  // namespace rerazuder::core
