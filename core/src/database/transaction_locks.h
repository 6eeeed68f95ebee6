#pragma once

// The database's entry points to the transaction locks of the SQL layer: a
// SELECT ... FOR UPDATE locks its rows under the SQL transaction's lock
// owner, and the end of that transaction gives them all back.

#include <cstdint>
#include <memory>
#include <span>

#include "core/src/database/database.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/locks/lock_manager.h"
#include "core/src/locks/lock_target.h"

namespace rerazuder::core {

// Gives back every lock of `txn_id` and withdraws its queued requests.
void release_transaction_locks(const Database& database, std::uint64_t txn_id);

// Takes the lock on each target in list order for `txn_id`, exclusive or
// shared, waiting as long as `scope` allows (without a scope, until granted,
// a deadlock or the release of the transaction's locks). The first failure
// ends the loop and is returned; the locks already taken stay held until
// the transaction's locks are released.
Result<void> lock_keys(const Database& database, std::uint64_t txn_id, std::span<const LockTarget> targets,
                       bool exclusive, const CancellationScope* scope = nullptr);

// The "schema" barrier of the transaction lock manager: changes of table
// definitions (create, drop, rename, rebuild, ALTER COLUMN, index drop and
// publication) hold it exclusively, each under a transaction id of its own;
// commit preparation holds it shared, so no definition changes under a
// commit being prepared. Its rank among the database's locks is in
// core/src/guards/lock_order.h.

// The held exclusive barrier. Dropping it (or release()) gives back every
// lock of its transaction id, whether the change was published or failed.
class SchemaBarrierGuard {
public:
    SchemaBarrierGuard(std::shared_ptr<LockManager> locks, std::uint64_t txn_id)
        : locks_(std::move(locks)), txn_id_(txn_id) {}
    SchemaBarrierGuard(SchemaBarrierGuard&& other) noexcept = default;
    SchemaBarrierGuard& operator=(SchemaBarrierGuard&&) = delete;
    SchemaBarrierGuard(const SchemaBarrierGuard&) = delete;
    SchemaBarrierGuard& operator=(const SchemaBarrierGuard&) = delete;
    ~SchemaBarrierGuard() { release(); }

    std::uint64_t txn_id() const { return txn_id_; }
    void release();

private:
    std::shared_ptr<LockManager> locks_;
    std::uint64_t txn_id_;
};

// Takes the barrier exclusively under a fresh transaction id, waiting
// without deadline for the holders before it. ForkedProcess in a process
// other than the opener, the id allocator's Full, or the lock manager's
// failure (DeadlineExceeded, Cancelled, InvalidArgument, Deadlock); nothing
// is held after a failure.
Result<SchemaBarrierGuard> lock_schema_barrier(const DatabaseCore& core);

// Commit preparation: the barrier shared for transaction `txn_id`, waiting
// while a definition change holds it (`scope` ends the wait).
Result<void> lock_schema_barrier_shared(const DatabaseCore& core, std::uint64_t txn_id,
                                        const CancellationScope* scope);
// Gives back the shared hold of preparation; the transaction's other locks
// stay.
void release_schema_barrier(const DatabaseCore& core, std::uint64_t txn_id);

}  // namespace rerazuder::core
