#pragma once

// The one order of the database's locks, as ranks: a path waits for a lock
// only while every lock it holds ranks below it; table locks, sharing a rank,
// go in ascending table id. There is no departure: a DDL frame that changes
// tables locks them before it takes the commit sequencer, as a table's own
// commit does. Debug and test builds check every acquisition of a ranked
// lock against a per-thread stack of what the thread holds, and fail it with
// an invariant failure naming both locks; the Release build
// (RERAZUDER_NO_LOCK_RANK_CHECKS) compiles the checks away.
//   Backup              the backup lock (DatabaseCore::backup_mutex): one
//                       backup at a time, taken first;
//   CommitGate          exclusive for a backup, shared for a transaction
//                       commit from its admission to its end (backfill_column
//                       takes it before the "schema" barrier);
//   TransactionLocks    the lock manager's locks: the "schema" barrier, then
//                       key, row and auto-increment locks. Held by
//                       transaction, not by thread: not on the stack, but
//                       waited for holding nothing ranked above the gate (a
//                       DDL frame takes the barrier before the metadata
//                       mutex);
//   Metadata            the metadata mutex: catalog and DDL changes and the
//                       retention change, for their whole run;
//   CatalogPublication  DatabaseCatalog::publication_lock: exclusive for
//                       catalog publishers, catalog-changing operations and
//                       lock_and_reload_principal, shared by a commit from its
//                       security re-check until durable, by backups, the
//                       integrity check and log trimming; then a handle's
//                       session principal, then its authentication-state
//                       locks, one at a time (unranked);
//   Table               table locks, in ascending table id (the mounted-table
//                       map's lock is a leaf, released before a table lock is
//                       taken);
//   TableCommit         a table's commit lock;
//   CommitSequencer     epochs and their commit timestamps are drawn under it,
//                       so timestamps follow epoch order;
//   Log                 the log's mutex (WalLock), released before a commit
//                       syncs;
//   SyncState           the group commit's state (SyncCoordinator), which may
//                       then take the lifecycle and the poison flag; not
//                       checked (its condition variables want the plain
//                       mutex), nothing ranked is taken under it;
//   Catalog             the catalog lock inside DatabaseCatalog: held only to
//                       copy, compare or swap the published catalog, so it is
//                       taken inside any of the above and takes none.
//
// Unranked leaves, each held for a few field updates and never with another
// of them except as stated: the lifecycle, the poison flag (a poisoning wakes
// commit visibility's waiters), the pin lock (which reads commit visibility's
// lock inside), commit visibility, the commit-timestamp map, the reader-run
// holds, the run-writer registry, the row-security visibility cache, the
// transaction-id counter, the owner record, the commit notifications, the
// change-event broadcast, the mounted-table map, the process registry (never
// held across a file operation), the lock manager's own mutex, the process's verified run
// files, and a table result cache's mutex (its worker's queue mutex is inside it).

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace rerazuder::core {

enum class LockRank : std::uint8_t {
    Backup = 1,
    CommitGate,
    TransactionLocks,
    Metadata,
    CatalogPublication,
    Table,
    TableCommit,
    CommitSequencer,
    Log,
    SyncState,
    Catalog,
};

namespace lock_order {

#ifdef RERAZUDER_NO_LOCK_RANK_CHECKS
inline void acquiring(LockRank, std::uint64_t = 0) {}
inline void held(LockRank, const void*, std::uint64_t = 0) {}
inline void released(const void*) {}
inline std::size_t held_count() { return 0; }
#else
// Before a wait for a lock of `rank` (`key`: the table id of a table lock):
// an invariant failure when this thread holds a lock it may not wait behind.
void acquiring(LockRank rank, std::uint64_t key = 0);
// The lock at `lock` is held by this thread from now on ...
void held(LockRank rank, const void* lock, std::uint64_t key = 0);
// ... until this.
void released(const void* lock);
// The ranked locks this thread holds.
std::size_t held_count();
#endif

}  // namespace lock_order

// A mutex of one rank, checked at every acquisition; a drop-in for the
// standard mutex it wraps (BasicLockable, Lockable, and SharedLockable or
// TimedLockable when the wrapped one is). `key` orders locks of one rank.
template <class Mutex, LockRank Rank>
class RankedMutex {
public:
    RankedMutex() = default;
    explicit RankedMutex(std::uint64_t key) : key_(key) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock() {
        lock_order::acquiring(Rank, key_);
        mutex_.lock();
        lock_order::held(Rank, this, key_);
    }
    // A try never waits, so it is never out of order.
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        lock_order::held(Rank, this, key_);
        return true;
    }
    void unlock() {
        lock_order::released(this);
        mutex_.unlock();
    }

    void lock_shared() {
        lock_order::acquiring(Rank, key_);
        mutex_.lock_shared();
        lock_order::held(Rank, this, key_);
    }
    bool try_lock_shared() {
        if (!mutex_.try_lock_shared()) return false;
        lock_order::held(Rank, this, key_);
        return true;
    }
    void unlock_shared() {
        lock_order::released(this);
        mutex_.unlock_shared();
    }

    template <class Duration>
    bool try_lock_for(const Duration& timeout) {
        lock_order::acquiring(Rank, key_);
        if (!mutex_.try_lock_for(timeout)) return false;
        lock_order::held(Rank, this, key_);
        return true;
    }

private:
    Mutex mutex_;
    std::uint64_t key_ = 0;
};

using BackupMutex = RankedMutex<std::mutex, LockRank::Backup>;
using CommitGateMutex = RankedMutex<std::shared_mutex, LockRank::CommitGate>;
using MetadataMutex = RankedMutex<std::mutex, LockRank::Metadata>;
using CatalogPublicationMutex = RankedMutex<std::shared_mutex, LockRank::CatalogPublication>;
using TableMutex = RankedMutex<std::timed_mutex, LockRank::Table>;
using TableCommitMutex = RankedMutex<std::mutex, LockRank::TableCommit>;
using SequencerMutex = RankedMutex<std::mutex, LockRank::CommitSequencer>;
using LogMutex = RankedMutex<std::mutex, LockRank::Log>;
using CatalogMutex = RankedMutex<std::shared_mutex, LockRank::Catalog>;

}  // namespace rerazuder::core
