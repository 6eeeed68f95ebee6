#include "core/src/commit/conflict_validation.h"

#include <utility>

#include "platform/include/memory.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

bool writes_conflict(const CommittedWriteIndex& index, const ConflictCheck& check) {
    const auto since = [&](std::span<const ConflictKey> keys) {
        return index.has_conflict_since(keys, check.snapshot_epoch);
    };
    return check.write_keys.any_chunk(since) ||
           index.has_conflict_since(check.parent_keys.checked, check.snapshot_epoch);
}

}  // namespace

ParentKeyConflicts parent_key_conflicts(std::span<const WriteKeyLock> locks) {
    ParentKeyConflicts out;
    for (const WriteKeyLock& lock : locks) {
        if (!lock.parent_key) continue;
        const std::uint64_t hash = conflict_key_hash(lock.key);
        const ConflictKey removed = ConflictKey::key(lock.table_id, kParentKeyRemovedConflictId, hash);
        const ConflictKey referenced = ConflictKey::key(lock.table_id, kParentKeyReferencedConflictId, hash);
        out.checked.push_back(lock.exclusive ? referenced : removed);
        out.recorded.push_back(lock.exclusive ? removed : referenced);
    }
    return out;
}

RecordedConflictKeys ConflictCheck::recorded_keys() const {
    if (keys_released) platform::invariant_failed("conflict keys recorded after they were released");
    const auto pieces = [this](const auto& take) {
        write_keys.any_chunk([&](std::span<const ConflictKey> chunk) {
            take(chunk);
            return false;
        });
    };
    return RecordedConflictKeys(write_keys.size(), pieces, parent_keys.recorded);
}

void ConflictCheck::release_checked_keys() {
    // From this many keys the freed bytes are handed back to the system: the
    // allocator would keep them resident.
    constexpr std::size_t kTrimKeys = 1 << 17;
    const bool trimmed = write_keys.size() + read_keys.size() >= kTrimKeys;
    write_keys = PackedConflictKeys();
    read_keys = std::vector<ConflictKey>();
    parent_keys.checked = std::vector<ConflictKey>();
    keys_released = true;
    if (trimmed) platform::hand_back_freed_memory();
}

Result<ConflictCheck> prevalidate_conflicts(CommittedWriteIndex& index, const EpochPins& pins,
                                            const CoreTransaction& txn, PackedConflictKeys write_keys,
                                            ParentKeyConflicts parent_keys) {
    return prevalidate_conflicts(index, pins, txn.snapshot.epoch, read_conflict_keys(txn), std::move(write_keys),
                                 std::move(parent_keys));
}

Result<ConflictCheck> prevalidate_conflicts(CommittedWriteIndex& index, const EpochPins& pins,
                                            std::uint64_t snapshot_epoch, std::vector<ConflictKey> read_keys,
                                            PackedConflictKeys write_keys, ParentKeyConflicts parent_keys) {
    ConflictCheck check;
    // Noted before anything is looked up: a commit recording keys while the
    // checks run moves it and sends the committer through the re-check.
    check.commit_count = index.commit_count();
    check.snapshot_epoch = snapshot_epoch;
    if (auto oldest = pins.oldest_pinned()) index.prune(*oldest);
    check.read_keys = std::move(read_keys);
    check.write_keys = std::move(write_keys);
    check.parent_keys = std::move(parent_keys);
    if (writes_conflict(index, check)) {
        return fail(Error::conflict("write-write conflict (pre-validate, first-committer-wins)"));
    }
    if (!check.read_keys.empty() && index.has_conflict_since(check.read_keys, check.snapshot_epoch)) {
        return fail(
            Error::serialization_failure("a concurrent commit invalidated this transaction's reads (pre-validate)"));
    }
    return check;
}

Result<void> recheck_conflicts_at_sequencer(const CommittedWriteIndex& index, const ConflictCheck& check) {
    if (check.keys_released) platform::invariant_failed("conflict keys re-checked after they were released");
    if (index.commit_count() == check.commit_count) return {};
    if (writes_conflict(index, check)) {
        return fail(Error::conflict("write-write conflict (sequencer delta re-check)"));
    }
    if (!check.read_keys.empty() && index.has_conflict_since(check.read_keys, check.snapshot_epoch)) {
        return fail(Error::serialization_failure(
            "a concurrent commit invalidated this transaction's reads (sequencer re-check)"));
    }
    return {};
}

}  // namespace rerazuder::core
