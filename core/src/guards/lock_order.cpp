#include "core/src/guards/lock_order.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/src/invariant.h"

namespace rerazuder::core {

std::string_view lock_rank_name(LockRank rank) {
    switch (rank) {
        case LockRank::Backup: return "backup lock";
        case LockRank::CommitGate: return "commit gate";
        case LockRank::TransactionLocks: return "transaction lock";
        case LockRank::Metadata: return "metadata mutex";
        case LockRank::CatalogPublication: return "catalog-publication lock";
        case LockRank::Table: return "table lock";
        case LockRank::TableCommit: return "table commit lock";
        case LockRank::CommitSequencer: return "commit sequencer";
        case LockRank::Log: return "log mutex";
        case LockRank::SyncState: return "sync state";
        case LockRank::Catalog: return "catalog lock";
    }
    return "unknown lock";
}

#ifndef RERAZUDER_NO_LOCK_RANK_CHECKS
namespace lock_order {
namespace {

struct Held {
    LockRank rank;
    std::uint64_t key;
    const void* lock;
};

// Most paths hold a handful; the vector keeps what it grew to.
thread_local std::vector<Held> held_locks;

std::string describe(LockRank rank, std::uint64_t key) {
    if (rank == LockRank::Table) return fmt::format("{} of table {}", lock_rank_name(rank), key);
    return std::string(lock_rank_name(rank));
}

bool holds(LockRank rank) {
    for (const Held& held : held_locks) {
        if (held.rank == rank) return true;
    }
    return false;
}

// The one departure the code takes: a DDL frame, under the metadata mutex,
// installs its change into its tables (and commits them) while it holds the
// commit sequencer, where every other path takes table locks before it.
// Catalog changes and backups are serialised by the metadata mutex; a
// table's own staged commit (table lock, then the sequencer) is not, and
// meets such a frame only on a table the frame changes.
bool ddl_frame_departure(const Held& held, LockRank rank) {
    return held.rank == LockRank::CommitSequencer && (rank == LockRank::Table || rank == LockRank::TableCommit) &&
           holds(LockRank::Metadata);
}

}  // namespace

void acquiring(LockRank rank, std::uint64_t key) {
    for (const Held& held : held_locks) {
        const bool below = held.rank < rank || (held.rank == rank && rank == LockRank::Table && held.key < key) ||
                           ddl_frame_departure(held, rank);
        if (!below) {
            platform::invariant_failed(fmt::format("lock order: the {} is waited for while the {} is held",
                                                   describe(rank, key), describe(held.rank, held.key)));
        }
    }
}

void held(LockRank rank, const void* lock, std::uint64_t key) { held_locks.push_back(Held{rank, key, lock}); }

void released(const void* lock) {
    for (auto it = held_locks.rbegin(); it != held_locks.rend(); ++it) {
        if (it->lock == lock) {
            held_locks.erase(std::next(it).base());
            return;
        }
    }
}

std::size_t held_count() { return held_locks.size(); }

}  // namespace lock_order
#endif

}  // namespace rerazuder::core
