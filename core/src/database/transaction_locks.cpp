#include "core/src/database/transaction_locks.h"

#include "core/src/locks/lock_manager.h"

namespace rerazuder::core {

void release_transaction_locks(const Database& database, std::uint64_t txn_id) {
    database.core().lock_manager()->release_transaction_locks(txn_id);
}

Result<void> lock_keys(const Database& database, std::uint64_t txn_id, std::span<const LockTarget> targets,
                       bool exclusive, const CancellationScope* scope) {
    LockManager& locks = *database.core().lock_manager();
    for (const LockTarget& target : targets) {
        if (auto taken = acquire_transaction_lock(locks, txn_id, target, exclusive, scope); !taken) return taken;
    }
    return {};
}

}  // namespace rerazuder::core
