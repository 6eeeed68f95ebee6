#pragma once

// The two first-committer-wins checks of a commit against the committed-write
// index: the pre-validation pass, run with no commit lock held, and the
// re-check under the log writer's lock, run only when some commit recorded
// keys since the pre-validation began.

#include <cstdint>
#include <vector>

#include "core/src/commit/committed_write_index.h"
#include "core/src/commit/conflict_keys.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/epoch_pins.h"
#include "core/src/error.h"

namespace rerazuder::core {

// What the pre-validation pass keeps for the re-check of the same attempt.
struct ConflictCheck {
    std::uint64_t commit_count = 0;
    std::uint64_t snapshot_epoch = 0;
    std::vector<ConflictKey> write_keys;
    std::vector<ConflictKey> read_keys;
};

// Notes the index's commit count, prunes it to the oldest pinned epoch (every
// open transaction pins its snapshot), then refuses a write key recorded
// after the snapshot (Conflict "write-write conflict (pre-validate,
// first-committer-wins)") and, for a serializable transaction, a read key
// recorded after it (SerializationFailure "a concurrent commit invalidated
// this transaction's reads (pre-validate)").
Result<ConflictCheck> prevalidate_conflicts(CommittedWriteIndex& index, const EpochPins& pins,
                                            const CoreTransaction& txn, std::vector<ConflictKey> write_keys);

// Under the log writer's lock, once the commit timestamp is taken: when the
// commit count moved since the pre-validation, the same two checks again
// with the texts "write-write conflict (sequencer delta re-check)" and "a
// concurrent commit invalidated this transaction's reads (sequencer
// re-check)"; otherwise nothing can have changed and nothing is looked up.
Result<void> recheck_conflicts_at_sequencer(const CommittedWriteIndex& index, const ConflictCheck& check);

}  // namespace rerazuder::core
