#pragma once

// The two first-committer-wins checks of a commit against the committed-write
// index: the pre-validation pass, run with no commit lock held, and the
// re-check under the log writer's lock, run only when some commit recorded
// keys since the pre-validation began.

#include <cstdint>
#include <vector>

#include "core/src/commit/conflict_keys.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/write_set_locks.h"
#include "core/src/database/epoch_pins.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/error.h"

namespace rerazuder::core {

// key_ids of the conflict keys on a referenced parent key (on the parent
// table, hashed over the key's lock bytes): one recorded by the commit that
// removes the key, one by each commit that adds a row referring to it.
inline constexpr std::uint16_t kParentKeyRemovedConflictId = 0x4001;
inline constexpr std::uint16_t kParentKeyReferencedConflictId = 0x4002;

// Keeps a parent key and a new reference to it from both committing when
// neither saw the other: a removal checks for references recorded after its
// snapshot, a reference for removals, and each records its own kind. Two
// references to one parent never conflict with each other.
struct ParentKeyConflicts {
    std::vector<ConflictKey> checked;
    std::vector<ConflictKey> recorded;
};

// From the parent-key locks of lock_unique_keys: an exclusive one is a
// removal, a shared one a reference.
ParentKeyConflicts parent_key_conflicts(std::span<const WriteKeyLock> locks);

// What the pre-validation pass keeps for the re-check of the same attempt.
struct ConflictCheck {
    std::uint64_t commit_count = 0;
    std::uint64_t snapshot_epoch = 0;
    PackedConflictKeys write_keys;
    std::vector<ConflictKey> read_keys;
    ParentKeyConflicts parent_keys;
    // Set by release_checked_keys: the keys above are gone and cannot be
    // checked again.
    bool keys_released = false;

    // What the commit records once its log record is appended, the write
    // keys and the parent keys' own kind, made ready to record (sorted into
    // a batch when long), to be built before the sequencer; the write keys
    // are unpacked a few thousand at a time, never all at once.
    RecordedConflictKeys recorded_keys() const;
    // Frees the keys the checks read, once the re-check has passed: nothing
    // reads them again, and a load's write keys (8 bytes a row) would
    // otherwise stand beside its log records as they are made.
    void release_checked_keys();
};

// Notes the index's commit count, prunes it to the oldest pinned epoch (every
// open transaction pins its snapshot), then refuses a write key or a checked
// parent key recorded after the snapshot (Conflict "write-write conflict
// (pre-validate, first-committer-wins)") and, for a serializable
// transaction, a read key recorded after it (SerializationFailure "a
// concurrent commit invalidated this transaction's reads (pre-validate)").
Result<ConflictCheck> prevalidate_conflicts(CommittedWriteIndex& index, const EpochPins& pins,
                                            const CoreTransaction& txn, PackedConflictKeys write_keys,
                                            ParentKeyConflicts parent_keys = {});
// The same for a commit that has taken its transaction apart: its snapshot
// epoch and its read keys (read_conflict_keys) given directly.
Result<ConflictCheck> prevalidate_conflicts(CommittedWriteIndex& index, const EpochPins& pins,
                                            std::uint64_t snapshot_epoch, std::vector<ConflictKey> read_keys,
                                            PackedConflictKeys write_keys, ParentKeyConflicts parent_keys);

// Under the log writer's lock, once the commit timestamp is taken: when the
// commit count moved since the pre-validation, the same two checks again
// with the texts "write-write conflict (sequencer delta re-check)" and "a
// concurrent commit invalidated this transaction's reads (sequencer
// re-check)"; otherwise nothing can have changed and nothing is looked up.
// Never called once the check's keys were released.
Result<void> recheck_conflicts_at_sequencer(const CommittedWriteIndex& index, const ConflictCheck& check);

}  // namespace rerazuder::core
