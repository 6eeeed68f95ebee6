#pragma once

// The transaction locks a commit takes on its write set before it is
// validated, held until the transaction ends: the AUTO_INCREMENT sequence
// barrier of each table whose rows need a value, and the key locks that keep
// two committers of one primary-key value, unique key or referenced parent
// key apart.
//
// No catalog, table or mounted-table lock is held while a transaction lock
// is waited for: the catalog is read only to copy what the keys are derived
// from, so a committer queued behind another's key lock never holds up a
// catalog writer (which would in turn hold up the other committer's later
// catalog reads).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/locks/lock_target.h"
#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

// Fills the missing or Null AUTO_INCREMENT cells of the inserts in place.
// The barriers of the tables that need values are taken first, exclusively
// and in ascending table id; then each mounted table, locked one at a time,
// hands out values (and raises its counter past values the rows bring).
// Tables not mounted are passed over. Run again after the triggers, it only
// fills what is still missing. Lock-manager and counter errors end it;
// barriers already taken stay with the transaction.
Result<void> assign_auto_increment_values(const DatabaseCore& core, std::uint64_t txn_id,
                                          std::span<StagedWrite> writes, const CancellationScope* cancel);

// One key lock of a write set on Key {table_id, key}.
struct WriteKeyLock {
    std::uint64_t table_id = 0;
    std::vector<std::uint8_t> key;
    bool exclusive = true;
    // A referenced parent key rather than a primary or unique key.
    bool parent_key = false;

    friend bool operator==(const WriteKeyLock&, const WriteKeyLock&) = default;
};

// The key locks of the write set, sorted by table id then key bytes, each
// target once (exclusive when any write wants it so):
// - inserts and updates (their whole new row), exclusive: "pk:" followed by
//   the primary-key cell's value_key_bytes, and "uq{id}:" followed by the
//   unique constraint's encode_column_key when every column is present and
//   not Null;
// - referenced parent keys, on the parent table, "fk{ref columns}:" (the ids
//   joined by commas) followed by encode_column_key of the referenced
//   columns: shared for a child row inserted or updated with a complete
//   foreign key, exclusive for a parent row deleted, or updated to another
//   key, as the row stood at `snapshot`. A parent key cannot vanish while a
//   committer that relies on it holds its shared lock, nor be relied upon
//   while its remover holds it exclusively; the one that waited then fails
//   its conflict check (parent_key_conflicts) when the other committed after
//   its snapshot.
Result<std::vector<WriteKeyLock>> write_key_locks(const DatabaseCore& core, std::span<const StagedWrite> writes,
                                                  const SnapshotStamp& snapshot, const CancellationScope* cancel);

// A table whose write set holds more key locks than this takes its whole
// key space exclusively instead of each key: one lock-manager entry rather
// than one per row of a bulk load.
inline constexpr std::size_t kKeySpaceLockThreshold = 64;

// Barrier "keys:{table id}", the key space of a table's key locks: every
// committer that takes key locks on the table holds it, shared beside its
// key locks, or exclusive in place of them when it has more than
// kKeySpaceLockThreshold. An exclusive holder so excludes every committer
// of any key of the table, as the key locks would have; shared holders
// exclude one another only by their key locks.
LockTarget key_space_lock_target(std::uint64_t table_id);

// Takes write_key_locks for the transaction, table by table in ascending
// id: each table's key space (above), then, unless that is exclusive, its
// keys in their order, so any two transactions take shared keys in one
// order. A table written more than kKeySpaceLockThreshold times, or given
// more key locks, has its key space locked exclusively; the keys of a table
// written that often are not built at all. Returns the keys built, every
// parent key among them (those also become conflict keys). The first
// lock-manager error ends it; locks already taken stay with the transaction.
Result<std::vector<WriteKeyLock>> lock_unique_keys(const DatabaseCore& core, std::uint64_t txn_id,
                                                   std::span<const StagedWrite> writes, const SnapshotStamp& snapshot,
                                                   const CancellationScope* cancel);

}  // namespace rerazuder::core
