#include "core/src/commit/conflict_validation.h"

#include <utility>

namespace rerazuder::core {

Result<ConflictCheck> prevalidate_conflicts(CommittedWriteIndex& index, const EpochPins& pins,
                                            const CoreTransaction& txn, std::vector<ConflictKey> write_keys) {
    ConflictCheck check;
    // Noted before anything is looked up: a commit recording keys while the
    // checks run moves it and sends the committer through the re-check.
    check.commit_count = index.commit_count();
    check.snapshot_epoch = txn.snapshot.epoch;
    if (auto oldest = pins.oldest_pinned()) index.prune(*oldest);
    check.read_keys = read_conflict_keys(txn);
    check.write_keys = std::move(write_keys);
    if (index.has_conflict_since(check.write_keys, check.snapshot_epoch)) {
        return fail(Error::conflict("write-write conflict (pre-validate, first-committer-wins)"));
    }
    if (!check.read_keys.empty() && index.has_conflict_since(check.read_keys, check.snapshot_epoch)) {
        return fail(
            Error::serialization_failure("a concurrent commit invalidated this transaction's reads (pre-validate)"));
    }
    return check;
}

Result<void> recheck_conflicts_at_sequencer(const CommittedWriteIndex& index, const ConflictCheck& check) {
    if (index.commit_count() == check.commit_count) return {};
    if (index.has_conflict_since(check.write_keys, check.snapshot_epoch)) {
        return fail(Error::conflict("write-write conflict (sequencer delta re-check)"));
    }
    if (!check.read_keys.empty() && index.has_conflict_since(check.read_keys, check.snapshot_epoch)) {
        return fail(Error::serialization_failure(
            "a concurrent commit invalidated this transaction's reads (sequencer re-check)"));
    }
    return {};
}

}  // namespace rerazuder::core
