#include "core/src/epochs/commit_durability.h"

#include <fmt/format.h>

#include "core/src/fault_point_error.h"

namespace rerazuder::core {

namespace {

// The sync with its fault point; a failure is Failure with the failing
// step's text (a failed sync has poisoned the database there).
CommitLogResult<void> sync_commit(const CommitServices& database, uint64_t position) {
    if (auto reached = consult_fault_point("commit.sync.before"); !reached) {
        return tl::make_unexpected(CommitLogError::failure(reached.error().message()));
    }
    if (auto synced = database.sync()->sync_wal_or_poison(*database.log(), position); !synced) {
        return tl::make_unexpected(CommitLogError::failure(synced.error().message()));
    }
    return {};
}

}  // namespace

Result<types::HlcTimestamp> draw_commit_timestamp(types::Hlc& clock,
                                                  const std::optional<types::HlcTimestamp>& started_at) {
    if (started_at) return clock.update(*started_at);
    auto now = clock.now();
    if (!now) {
        return fail(
            Error::other(fmt::format("clock skew rejected commit timestamp allocation: {}", now.error().display())));
    }
    return *now;
}

Result<CommitReceipt> make_commit_durable(const CommitServices& database, uint64_t txn_id, uint64_t position,
                                          uint64_t epoch, types::HlcTimestamp commit_ts) {
    if (auto synced = sync_commit(database, position); !synced) {
        return fail(commit_outcome_unknown(commit_poisoning(database), epoch, synced.error()));
    }
    CommitReceipt receipt;
    receipt.txn_id = txn_id;
    receipt.epoch = epoch;
    receipt.commit_ts = commit_ts;
    database.timestamps()->record_commit_timestamp(epoch, receipt.commit_ts);
    return receipt;
}

}  // namespace rerazuder::core
