#include "core/src/epochs/commit_durability.h"

#include <fmt/format.h>

namespace rerazuder::core {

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

CommitDurability commit_durability(const SharedCommitServices& services) {
    return CommitDurability{*services.log, *services.sync, *services.timestamps,
                            CommitPoisoning{*services.poison, *services.lifecycle}};
}

CommitDurability commit_durability(const CommitLogServices& services) {
    return CommitDurability{*services.log, *services.sync, *services.timestamps,
                            CommitPoisoning{*services.poison, *services.lifecycle}};
}

Result<CommitReceipt> make_commit_durable(const CommitDurability& database, uint64_t txn_id, uint64_t position,
                                          uint64_t epoch, types::HlcTimestamp commit_ts) {
    auto receipt = stamp_durable_commit(database.log, database.sync, txn_id, epoch, position, commit_ts);
    if (!receipt) return fail(commit_outcome_unknown(database.poisoning, epoch, receipt.error()));
    database.timestamps.record_commit_timestamp(epoch, receipt->commit_ts);
    return *receipt;
}

}  // namespace rerazuder::core
