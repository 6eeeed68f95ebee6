#include "core/src/guards/lock_order.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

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

}  // namespace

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

// The stack's place, looked up once per call: in a shared library each
// naming of a thread-local is a call into the loader, and these run at every
// lock and unlock of a ranked mutex.
std::vector<Held>& held_stack() { return held_locks; }

std::string describe(LockRank rank, std::uint64_t key) {
    if (rank == LockRank::Table) return fmt::format("{} of table {}", lock_rank_name(rank), key);
    return std::string(lock_rank_name(rank));
}

}  // namespace

void acquiring(LockRank rank, std::uint64_t key) {
    for (const Held& held : held_stack()) {
        const bool below = held.rank < rank || (held.rank == rank && rank == LockRank::Table && held.key < key);
        if (!below) {
            platform::invariant_failed(fmt::format("lock order: the {} is waited for while the {} is held",
                                                   describe(rank, key), describe(held.rank, held.key)));
        }
    }
}

void held(LockRank rank, const void* lock, std::uint64_t key) { held_stack().push_back(Held{rank, key, lock}); }

void released(const void* lock) {
    std::vector<Held>& stack = held_stack();
    // Locks mostly go in the reverse of their taking.
    if (!stack.empty() && stack.back().lock == lock) {
        stack.pop_back();
        return;
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it->lock == lock) {
            stack.erase(std::next(it).base());
            return;
        }
    }
}

std::size_t held_count() { return held_stack().size(); }

}  // namespace lock_order
#endif

}  // namespace rerazuder::core
