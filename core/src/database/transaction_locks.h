#pragma once

// The database's entry points to the transaction locks of the SQL layer: a
// SELECT ... FOR UPDATE locks its rows under the SQL transaction's lock
// owner, and the end of that transaction gives them all back.

#include <cstdint>
#include <span>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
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

}  // namespace rerazuder::core
