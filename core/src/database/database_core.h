#pragma once

// The core of one open database root, shared by every handle of it: the
// lifecycle that admits and counts write operations, the catalog, commit
// visibility and the epochs' commit timestamps, snapshot pins and history
// retention, the write-ahead log with its group-committed syncs, the
// transaction-id counter, the poison flag and the owning process.
//
// Its locks are taken in the one order of core/src/guards/lock_order.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/src/catalog/database_catalog.h"
#include "core/src/database/change_events.h"
#include "core/src/database/commit_notifications.h"
#include "core/src/database/constraint_tables.h"
#include "core/src/database/epoch_pins.h"
#include "core/src/database/mounted_tables.h"
#include "core/src/database/open_services.h"
#include "core/src/database/reader_run_holds.h"
#include "core/src/database/resource_groups.h"
#include "core/src/database/rls_visibility_cache.h"
#include "core/src/database/trigger_config.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/epochs/run_writers.h"
#include "core/src/epochs/standalone_commit_log.h"
#include "core/src/error.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/src/guards/lock_order.h"
#include "core/src/guards/poison_flag.h"
#include "core/src/lease/open_lease.h"
#include "core/src/locks/lock_manager.h"
#include "core/src/memtable/read_point.h"
#include "core/src/table/commit_sink.h"
#include "core/src/wal/commit_services.h"
#include "core/src/wal/txn_id_allocator.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

class CommittedWriteIndex;
class EmbeddingProviderRegistry;

// A table's inserts in one commit estimated above this many bytes are
// written as a staged run instead of row by row.
inline constexpr std::uint64_t kDefaultSpillThreshold = 64ull << 20;

// What the open hands the core it built.
class DatabaseCore;

struct DatabaseCoreParts {
    // The reservation of the root in the process and its lock files; held
    // until the core is gone, so the root stays locked while anything of it
    // is in use.
    std::optional<OpenLease> lease;
    DurableDir root;
    std::shared_ptr<DatabaseCatalog> catalog;
    std::shared_ptr<WalLock> log;
    std::shared_ptr<types::Hlc> clock;
    // The high half of this open's transaction ids.
    std::uint32_t open_number = 0;
    // The newest published epoch and its commit timestamp (for a new
    // database, the clock reading at its creation): the first read point.
    std::uint64_t visible_epoch = 0;
    types::HlcTimestamp visible_epoch_timestamp{};
    // The commit timestamps of the epochs the log recovered at open.
    std::map<std::uint64_t, types::HlcTimestamp> recovered_commit_timestamps;
    // From the history-retention file.
    std::uint64_t history_retention = 0;
    std::uint64_t retention_floor = 0;
    bool read_only_replica = false;
    // The process that opened the root; absent, the fork check passes.
    std::optional<std::uint32_t> owner_pid;
    // The database key every table key derives from; none for a plain
    // database.
    std::shared_ptr<const SecretKey> root_key;
    // The memory governor, page caches and spill area of this open.
    OpenServices services;
    std::shared_ptr<IdempotencyLedger> idempotency_ledger;
    // The key of the log's sealed records; copied by the core's commit log.
    std::optional<KeyView> log_key;
    // Checkpoints the database when its log has grown past its bound; what
    // the open installs from maintenance. Never fails. None: nothing runs.
    std::function<void(const DatabaseCore&)> checkpoint_if_log_grew;
};

class DatabaseCore {
public:
    explicit DatabaseCore(DatabaseCoreParts parts);
    // Closes the commit notifications, so the background worker's wait ends,
    // and stops the waits for epochs.
    ~DatabaseCore();
    DatabaseCore(const DatabaseCore&) = delete;
    DatabaseCore& operator=(const DatabaseCore&) = delete;

    const DurableDir& root() const { return root_; }
    // The lease of the root; nullptr for a core built without one.
    OpenLease* lease() { return lease_ ? &*lease_ : nullptr; }
    const std::shared_ptr<LifecycleCell>& lifecycle() const { return commit_services_->lifecycle(); }
    DatabaseCatalog& catalog() { return *catalog_; }
    const DatabaseCatalog& catalog() const { return *catalog_; }
    const std::shared_ptr<CommitVisibility>& visibility() const { return commit_services_->visibility(); }
    const std::shared_ptr<EpochPins>& epoch_pins() const { return epoch_pins_; }
    // The runs open snapshot cursors read; reclamation leaves them in place.
    const std::shared_ptr<ReaderRunHolds>& reader_run_holds() const { return reader_run_holds_; }
    RlsVisibilityCache& rls_visibility_cache() { return rls_visibility_cache_; }
    const RlsVisibilityCache& rls_visibility_cache() const { return rls_visibility_cache_; }
    // The commits' copy of the catalog's constraints, one per install.
    const ConstraintTables& constraint_tables() const { return constraint_tables_; }
    // The one set of commit services every committer of this core uses;
    // the accessors below name its parts.
    const CommitServices& commit_services() const { return *commit_services_; }
    const std::shared_ptr<WalLock>& log() const { return commit_services_->log(); }
    const std::shared_ptr<PoisonFlag>& poison() const { return commit_services_->poison(); }
    const std::shared_ptr<SyncCoordinator>& sync() const { return commit_services_->sync(); }
    const std::shared_ptr<types::Hlc>& clock() const { return commit_services_->clock(); }
    const std::shared_ptr<CommitTimestampMap>& epoch_timestamps() const { return commit_services_->timestamps(); }
    SequencerMutex& commit_sequencer() { return commit_services_->sequencer(); }
    MetadataMutex& metadata_mutex() { return metadata_mutex_; }
    BackupMutex& backup_mutex() { return backup_mutex_; }
    // Held shared by every transaction commit for its whole run and
    // exclusively by a backup, so a backup copies no half-applied commit.
    // Outside every other lock of the core but the backup lock.
    CommitGateMutex& commit_gate() { return commit_gate_; }
    // The recent commits' write keys, for first-committer-wins.
    CommittedWriteIndex& committed_writes() { return *committed_writes_; }
    const CommittedWriteIndex& committed_writes() const { return *committed_writes_; }
    // The transaction locks of this open: rows, keys, ranges and barriers.
    const std::shared_ptr<LockManager>& lock_manager() const { return lock_manager_; }
    bool read_only_replica() const { return read_only_replica_; }
    // The database key tables created in this open derive theirs from.
    const std::shared_ptr<const SecretKey>& root_key() const { return root_key_; }
    const OpenServices& services() const { return services_; }
    // Null for a core built without one.
    const std::shared_ptr<IdempotencyLedger>& idempotency_ledger() const { return idempotency_ledger_; }
    // Commands committed as transactions of their own through this core's log.
    StandaloneCommitLog& commit_log() { return *commit_log_; }
    ResourceGroups& resource_groups() { return *resource_groups_; }
    // The transactions writing staged run files now.
    const std::shared_ptr<RunWriters>& run_writers() const { return run_writers_; }
    // A table's inserts in one commit estimated above this many bytes are
    // written as a run file before the commit is sequenced.
    std::uint64_t spill_threshold() const { return spill_threshold_.load(std::memory_order_relaxed); }
    void set_spill_threshold(std::uint64_t bytes) { spill_threshold_.store(bytes, std::memory_order_relaxed); }

    // The mounted tables by table id.
    MountedTables& mounted_tables() { return mounted_tables_; }
    const MountedTables& mounted_tables() const { return mounted_tables_; }
    // What a mounted table commits through: this core's commit services,
    // with the primary-key index maintenance and the commit notifications.
    const std::shared_ptr<const TableCommitServices>& table_commit_services() const {
        return table_commit_services_;
    }
    TriggerSettings& trigger_settings() { return trigger_settings_; }
    const TriggerSettings& trigger_settings() const { return trigger_settings_; }
    // Told of every epoch a table publishes; read by the background worker.
    const std::shared_ptr<CommitNotifications>& commit_notifications() const { return commit_notifications_; }
    // The change events listeners subscribe to (notifications).
    ChangeEventBroadcast& change_events() { return change_events_; }

    // Run by a commit that finds nothing of its transaction held any more:
    // a log grown past its bound is checkpointed (what the open installed).
    void checkpoint_if_log_grew() const {
        if (checkpoint_if_log_grew_) checkpoint_if_log_grew_(*this);
    }

    // ForkedProcess when the core is used in a process other than the one
    // that opened it (a forked child must open the root again after exec).
    Result<void> check_owner_process() const;

    // The next transaction id of this open (after the fork check); Full
    // "per-open transaction id namespace exhausted; reopen the database".
    Result<std::uint64_t> next_transaction_id() const;

    // Group commit: returns once the log is durable up to `position`. A
    // failed sync poisons the core.
    Result<std::uint64_t> sync_log(std::uint64_t position) const;

    // The visible epoch watermark: every epoch up to it is published. Only
    // grows.
    std::uint64_t data_version() const { return visibility()->visible_epoch(); }
    // Blocks until `epoch` is visible; fails with the poisoning's refusal
    // once the database is poisoned, or when the core is closed.
    Result<void> wait_until_visible(std::uint64_t epoch) const { return visibility()->wait_until_visible(epoch); }
    // The commit timestamp recorded for `epoch`; none when it was never
    // recorded or is no longer kept.
    std::optional<types::HlcTimestamp> recorded_commit_timestamp(std::uint64_t epoch) const;
    // The read point of a visible `epoch`: the epoch with its recorded
    // commit timestamp (an abandoned epoch, which holds no versions, takes
    // the newest recorded one below it). A read is never stamped with a
    // fresh clock reading, which would show a commit applied but not yet
    // published, nor with zero. InvalidArgument "epoch {} is not visible yet
    // (visible epoch {})", or "read point at epoch {} has no recorded commit
    // timestamp" when none is kept.
    Result<SnapshotStamp> read_point_at(std::uint64_t epoch) const;

    // ---- Embedding providers: the registry of this open, created empty
    // with the core and dropped with it, so no provider outlives a close.
    EmbeddingProviderRegistry& embedding_providers() { return *embedding_providers_; }
    const EmbeddingProviderRegistry& embedding_providers() const { return *embedding_providers_; }
    // ---- end of embedding providers

private:
    // Declared (and released) in this order; the lease goes last.
    std::optional<OpenLease> lease_;
    DurableDir root_;
    // Shared with the mounted tables' commit sinks, which copies of a table
    // may carry past the core.
    std::shared_ptr<CommitServices> commit_services_;
    std::shared_ptr<DatabaseCatalog> catalog_;
    std::shared_ptr<EpochPins> epoch_pins_;
    std::shared_ptr<ReaderRunHolds> reader_run_holds_ = std::make_shared<ReaderRunHolds>();
    RlsVisibilityCache rls_visibility_cache_;
    ConstraintTables constraint_tables_;
    std::optional<std::uint32_t> owner_pid_;
    bool read_only_replica_;
    std::shared_ptr<const SecretKey> root_key_;
    MetadataMutex metadata_mutex_;
    BackupMutex backup_mutex_;
    std::shared_ptr<CommitNotifications> commit_notifications_ = std::make_shared<CommitNotifications>();
    ChangeEventBroadcast change_events_;
    CommitGateMutex commit_gate_;
    std::unique_ptr<CommittedWriteIndex> committed_writes_;
    std::shared_ptr<const TableCommitServices> table_commit_services_;
    TriggerSettings trigger_settings_;
    std::shared_ptr<LockManager> lock_manager_ = std::make_shared<LockManager>();
    OpenServices services_;
    std::shared_ptr<IdempotencyLedger> idempotency_ledger_;
    std::unique_ptr<StandaloneCommitLog> commit_log_;
    std::unique_ptr<ResourceGroups> resource_groups_;
    std::shared_ptr<RunWriters> run_writers_ = std::make_shared<RunWriters>();
    std::atomic<std::uint64_t> spill_threshold_{kDefaultSpillThreshold};
    std::function<void(const DatabaseCore&)> checkpoint_if_log_grew_;
    // ---- Embedding providers (never null).
    std::unique_ptr<EmbeddingProviderRegistry> embedding_providers_;
    // ---- end of embedding providers
    // Last, so the tables go first.
    MountedTables mounted_tables_;
};

// This process's id.
std::uint32_t current_process_id();

// The database's two page caches as table `table_id` reads through them:
// its pages are kept under its own id, so two tables' runs of the same run
// id never share an entry.
RunPageCaches table_page_caches(const DatabaseCore& core, std::uint64_t table_id);

}  // namespace rerazuder::core
