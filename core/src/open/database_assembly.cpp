#include "core/src/open/database_assembly.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/catalog/catalog_file.h"
#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_threads.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

std::map<std::uint64_t, types::HlcTimestamp> commit_timestamps_from_log(std::span<const WalRecord> records) {
    std::unordered_map<std::uint64_t, std::uint64_t> commit_epochs;
    std::unordered_map<std::uint64_t, std::uint64_t> commit_nanos;
    for (const WalRecord& record : records) {
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) commit_epochs[record.txn_id] = commit->epoch;
        if (const auto* time = record.op.get_if<Op::CommitTimestamp>()) commit_nanos[record.txn_id] = time->unix_nanos;
    }
    std::map<std::uint64_t, types::HlcTimestamp> timestamps;
    for (const auto& [txn_id, epoch] : commit_epochs) {
        auto nanos = commit_nanos.find(txn_id);
        if (nanos == commit_nanos.end()) continue;
        timestamps[epoch] = types::HlcTimestamp{nanos->second / 1000, 0, 0};
    }
    while (timestamps.size() > CommitTimestampMap::kCapacity) timestamps.erase(timestamps.begin());
    return timestamps;
}

std::optional<types::HlcTimestamp> newest_recovered_timestamp(std::span<const WalRecord> records) {
    std::optional<types::HlcTimestamp> newest;
    auto consider = [&](types::HlcTimestamp ts) {
        if (!newest || *newest < ts) newest = ts;
    };
    for (const WalRecord& record : records) {
        if (const auto* time = record.op.get_if<Op::CommitTimestamp>()) {
            consider(types::HlcTimestamp{time->unix_nanos / 1000, 0, 0});
        }
        if (const auto* key = record.op.get_if<Op::IdempotencyKey>()) consider(key->commit_ts);
    }
    return newest;
}

namespace {

// Open becomes Draining, so nothing new is admitted; then waits until the
// operations in flight are done and marks the core Closed.
Result<void> drain_lifecycle(LifecycleCell& cell) {
    std::unique_lock lock(cell.mu);
    if (cell.state == LifecycleState::Open) {
        cell.state = LifecycleState::Draining;
        cell.idle.wait(lock, [&] { return cell.in_flight == 0 || cell.state == LifecycleState::Poisoned; });
    }
    if (cell.state == LifecycleState::Poisoned) return {};
    if (cell.state != LifecycleState::Draining) {
        return fail(Error::conflict(
            fmt::format("database core is not open (lifecycle state: {})", display(cell.state))));
    }
    cell.state = LifecycleState::Closing;
    return {};
}

// A clean close leaves CATALOG at the last visible epoch, which the next
// open's recovery would otherwise raise it to and save (two syncs in the
// open). The catalog in memory is CATALOG's content unless the database is
// poisoned, and every catalog change up to that epoch is in it. Called only
// after the close's checkpoint synced the log: every epoch recorded here is
// durable in the log or in the tables' files. A failure only leaves the
// raise to the next open, as before.
void record_final_epoch_in_catalog(const DatabaseCore& core) {
    if (!core.log() || core.read_only_replica()) return;
    // Nothing commits while the database closes: the visible epoch read
    // first is the one read after the catalog, and the catalog is copied
    // only when there is an epoch to record.
    const std::uint64_t visible = core.data_version();
    std::optional<Catalog> catalog;
    {
        const auto publications = core.catalog().hold_publications();
        if (core.poison()->is_set()) return;
        core.catalog().read([&](const Catalog& current) {
            if (current.db_epoch < visible) catalog = clone_catalog(current);
        });
    }
    if (!catalog) return;
    catalog->db_epoch = visible;
    (void)save_catalog_in_root(core.root(), *catalog, core.catalog().key());
}

}  // namespace

Result<void> close_database(std::shared_ptr<Database>& database) {
    if (!database) return {};
    // Background builds hold the database: they are cancelled and waited
    // for first, so none outlives the close or keeps the root locked.
    const OpenServices& services = database->core().services();
    if (services.jobs && services.job_threads) services.job_threads->close_and_join(*services.jobs);
    const long handles = database.use_count();
    // The handle's own reference to the core is the one expected.
    const long core_holders = database->core_shared_count();
    if (handles > 1 || core_holders > 1) {
        return fail(Error::database_busy(static_cast<std::uint64_t>(handles - 1 + core_holders - 1)));
    }
    // What only the log holds is written out and the log trimmed, so the
    // next open replays little. A checkpoint that fails loses nothing (the
    // log keeps it) and does not hold the close up.
    if (!database->core().poison()->is_set() && checkpoint_database_at_close(database->core())) {
        record_final_epoch_in_catalog(database->core());
    }
    const std::shared_ptr<LifecycleCell> lifecycle = database->core().lifecycle();
    if (auto drained = drain_lifecycle(*lifecycle); !drained) return drained;
    database.reset();
    std::lock_guard lock(lifecycle->mu);
    if (lifecycle->state == LifecycleState::Closing) lifecycle->state = LifecycleState::Closed;
    return {};
}

}  // namespace rerazuder::core
