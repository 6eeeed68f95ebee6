#include "core/src/database/database_core.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "core/src/embedding/embedding_provider_registry.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/database/rebuild_held_epochs.h"
#include "core/src/table/snapshot_stamp.h"
#include "platform/src/invariant.h"

namespace rerazuder::core {

namespace {

// The process id, read once and again in each child a fork() makes (an
// atfork handler), so the owner check on every table lookup costs a load
// instead of a system call. A child made by a raw clone system call runs no
// handlers and must exec before it opens anything.
std::atomic<std::uint32_t> cached_process_id{0};

void refresh_process_id() {
    cached_process_id.store(static_cast<std::uint32_t>(::getpid()), std::memory_order_relaxed);
}

// Registers the refresh in fork children; false when it could not be
// registered, and every call then asks the system.
bool fork_refresh_registered() {
    refresh_process_id();
    return ::pthread_atfork(nullptr, nullptr, &refresh_process_id) == 0;
}

}  // namespace

std::uint32_t current_process_id() {
    static const bool cached = fork_refresh_registered();
    if (!cached) return static_cast<std::uint32_t>(::getpid());
    return cached_process_id.load(std::memory_order_relaxed);
}

DatabaseCore::DatabaseCore(DatabaseCoreParts parts)
    : lease_(std::move(parts.lease)),
      root_(std::move(parts.root)),
      lifecycle_(std::make_shared<LifecycleCell>()),
      catalog_(std::move(parts.catalog)),
      visibility_(std::make_shared<CommitVisibility>(parts.visible_epoch)),
      epoch_pins_(std::make_shared<EpochPins>(parts.history_retention, parts.retention_floor)),
      log_(std::move(parts.log)),
      txn_ids_(std::make_shared<TxnIdAllocator>(parts.open_number)),
      poison_(std::make_shared<PoisonFlag>()),
      sync_(std::make_shared<SyncCoordinator>(lifecycle_, poison_)),
      commit_sequencer_(std::make_shared<SequencerMutex>()),
      clock_(std::move(parts.clock)),
      epoch_timestamps_(std::make_shared<CommitTimestampMap>()),
      owner_pid_(parts.owner_pid),
      read_only_replica_(parts.read_only_replica),
      root_key_(std::move(parts.root_key)),
      committed_writes_(std::make_unique<CommittedWriteIndex>()),
      services_(std::move(parts.services)),
      idempotency_ledger_(std::move(parts.idempotency_ledger)),
      resource_groups_(std::make_unique<ResourceGroups>(default_resource_groups())),
      embedding_providers_(std::make_unique<EmbeddingProviderRegistry>()) {
    if (!catalog_ || !log_ || !clock_) {
        platform::invariant_failed("a database core needs its catalog, log and clock");
    }
    for (const auto& [epoch, ts] : parts.recovered_commit_timestamps) {
        epoch_timestamps_->record_commit_timestamp(epoch, ts);
    }
    epoch_timestamps_->record_commit_timestamp(parts.visible_epoch, parts.visible_epoch_timestamp);
    auto services = std::make_shared<SharedCommitServices>();
    services->log = log_;
    services->sync = sync_;
    services->sequencer = commit_sequencer_;
    services->txn_ids = txn_ids_;
    services->clock = clock_;
    services->timestamps = epoch_timestamps_;
    services->lifecycle = lifecycle_;
    services->poison = poison_;
    services->notifier = commit_notifications_;
    services->indexes = table_index_maintenance(held_epochs_of(epoch_pins_));
    table_commit_services_ = std::move(services);
    commit_log_ = std::make_unique<StandaloneCommitLog>(commit_log_services(), parts.log_key);
    // A poisoned database may never publish the epoch a waiter waits for.
    poison_->on_poison([visibility = visibility_](const Error& refusal) { visibility->stop_waits(refusal); });
}

DatabaseCore::~DatabaseCore() {
    commit_notifications_->close();
    // Nothing of this core publishes an epoch any more.
    visibility_->stop_waits(Error::conflict("database core is not open (lifecycle state: closed)"));
}

CommitLogServices DatabaseCore::commit_log_services() const {
    CommitLogServices services;
    services.db_path = root_.path;
    services.lifecycle = lifecycle_;
    services.poison = poison_;
    services.log = log_;
    services.sync = sync_;
    services.visibility = visibility_;
    services.sequencer = commit_sequencer_;
    services.txn_ids = txn_ids_;
    services.clock = clock_;
    services.timestamps = epoch_timestamps_;
    return services;
}

Result<void> DatabaseCore::check_owner_process() const {
    // No lock: the owner is set once at open, and a forked child may inherit
    // a mutex another thread held at the fork, which it could never take.
    const std::uint32_t current = current_process_id();
    const std::uint32_t owner = owner_pid_.value_or(current);
    if (owner != current) return fail(Error::forked_process(owner, current));
    return {};
}

Result<std::uint64_t> DatabaseCore::next_transaction_id() const {
    if (auto owned = check_owner_process(); !owned) return fail(std::move(owned.error()));
    return txn_ids_->next_txn_id();
}

Result<std::uint64_t> DatabaseCore::sync_log(std::uint64_t position) const {
    return sync_->sync_wal_or_poison(*log_, position);
}

std::optional<types::HlcTimestamp> DatabaseCore::recorded_commit_timestamp(std::uint64_t epoch) const {
    return epoch_timestamps_->find(epoch);
}

RunPageCaches table_page_caches(const DatabaseCore& core, std::uint64_t table_id) {
    return RunPageCaches{core.services().raw_pages, core.services().decoded_pages, table_id};
}

Result<SnapshotStamp> DatabaseCore::read_point_at(std::uint64_t epoch) const {
    const std::uint64_t visible = data_version();
    if (epoch > visible) {
        return fail(Error::invalid_argument(
            fmt::format("epoch {} is not visible yet (visible epoch {})", epoch, visible)));
    }
    const std::optional<types::HlcTimestamp> ts = epoch_timestamps_->find_at_or_below(epoch);
    if (!ts || *ts == types::HlcTimestamp{}) {
        return fail(Error::invalid_argument(unrecorded_commit_timestamp_text(epoch)));
    }
    return SnapshotStamp{*ts, epoch};
}

}  // namespace rerazuder::core
