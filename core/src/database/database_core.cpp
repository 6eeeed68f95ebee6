#include "core/src/database/database_core.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "core/src/embedding/embedding_provider_registry.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/database/epoch_pins.h"
#include "core/src/table/table_reads.h"
#include "platform/include/expected.h"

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
      commit_services_(parts.log && parts.clock ? std::make_shared<CommitServices>(std::move(parts.log),
                                                                                   std::move(parts.clock),
                                                                                   parts.open_number,
                                                                                   parts.visible_epoch)
                                                : nullptr),
      catalog_(std::move(parts.catalog)),
      epoch_pins_(std::make_shared<EpochPins>(parts.history_retention, parts.retention_floor)),
      owner_pid_(parts.owner_pid),
      read_only_replica_(parts.read_only_replica),
      root_key_(std::move(parts.root_key)),
      committed_writes_(std::make_unique<CommittedWriteIndex>()),
      services_(std::move(parts.services)),
      idempotency_ledger_(std::move(parts.idempotency_ledger)),
      resource_groups_(std::make_unique<ResourceGroups>(default_resource_groups())),
      checkpoint_if_log_grew_(std::move(parts.checkpoint_if_log_grew)),
      embedding_providers_(std::make_unique<EmbeddingProviderRegistry>()) {
    if (!catalog_ || !commit_services_) {
        platform::invariant_failed("a database core needs its catalog, log and clock");
    }
    CommitTimestampMap& timestamps = *commit_services_->timestamps();
    for (const auto& [epoch, ts] : parts.recovered_commit_timestamps) timestamps.record_commit_timestamp(epoch, ts);
    timestamps.record_commit_timestamp(parts.visible_epoch, parts.visible_epoch_timestamp);
    auto services = std::make_shared<TableCommitServices>();
    services->commit = commit_services_;
    services->notifier = commit_notifications_;
    services->indexes = table_index_maintenance(held_epochs_of(epoch_pins_));
    table_commit_services_ = std::move(services);
    commit_log_ = std::make_unique<StandaloneCommitLog>(*commit_services_, root_, parts.log_key);
    // A poisoned database may never publish the epoch a waiter waits for.
    poison()->on_poison([visibility = visibility()](const Error& refusal) { visibility->stop_waits(refusal); });
}

DatabaseCore::~DatabaseCore() {
    commit_notifications_->close();
    // Nothing of this core publishes an epoch any more.
    visibility()->stop_waits(Error::conflict("database core is not open (lifecycle state: closed)"));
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
    return commit_services_->txn_ids().next_txn_id();
}

Result<std::uint64_t> DatabaseCore::sync_log(std::uint64_t position) const {
    return sync()->sync_wal_or_poison(*log(), position);
}

std::optional<types::HlcTimestamp> DatabaseCore::recorded_commit_timestamp(std::uint64_t epoch) const {
    return epoch_timestamps()->find(epoch);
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
    const std::optional<types::HlcTimestamp> ts = epoch_timestamps()->find_at_or_below(epoch);
    if (!ts || *ts == types::HlcTimestamp{}) {
        return fail(Error::invalid_argument(unrecorded_commit_timestamp_text(epoch)));
    }
    return SnapshotStamp{*ts, epoch};
}

}  // namespace rerazuder::core
