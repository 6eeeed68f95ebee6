#include "core/src/open/open_full.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/principal_refresh.h"
#include "core/src/database/history_retention.h"
#include "core/src/database/open_services.h"
#include "core/src/database/table_handle.h"
#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/publish.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/lease/open_generation.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_change_sets.h"
#include "core/src/open/open_recovery_steps.h"
#include "core/src/open/storage_housekeeping.h"
#include "core/src/recovery/catalog_external_table_recovery.h"
#include "core/src/recovery/counter_reconciliation.h"
#include "core/src/recovery/retained_log_coverage.h"
#include "core/src/recovery/table_recovery_planning.h"
#include "core/src/recovery/table_recovery_replay.h"
#include "core/src/recovery/table_recovery_services.h"
#include "core/src/recovery/unpublished_runs.h"
#include "core/src/storage_mode/storage_mode_marker.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/wal/commit_services.h"
#include "core/src/wal/replication_files.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

namespace {

// External tables answered from the catalog's records.
TableRecoveryServices open_table_recovery_services(std::shared_ptr<ValidatedRuns> validated_runs,
                                                   std::shared_ptr<RecoveredPuts> recovered_puts,
                                                   std::shared_ptr<MountPrefetch> prefetch = nullptr,
                                                   SweptDirs* swept = nullptr) {
    TableRecoveryServices services;
    services.swept = swept;
    services.recovered_puts = std::move(recovered_puts);
    services.external_tables = catalog_external_table_recovery();
    services.validated_runs = std::move(validated_runs);
    if (prefetch) services.global_index = prefetching_global_index_check(prefetch);
    services.prefetch = std::move(prefetch);
    return services;
}

Result<std::optional<StorageMode>> read_marker(const MetaDir& meta) {
    auto marker = read_storage_mode(meta);
    if (!marker) return fail(storage_mode_error_to_engine_error(marker.error()));
    return std::move(*marker);
}

// Whether _meta/replica exists: its content does not matter.
Result<bool> replica_marker_present(const MetaDir& meta) {
    auto present = durable_path_exists(meta.dir, name_in_meta(kReplicaMarkerPath));
    if (!present) return fail(Error::io(std::move(present.error())));
    return *present;
}

// The replica flag (step 3), refusing a cluster replica's marker unless the
// caller asked for that mode.
Result<bool> replica_flag(const MetaDir& meta, const OpenFullInputs& inputs,
                          const std::optional<StorageMode>& marker) {
    if (inputs.requested_mode) {
        if (std::holds_alternative<ClusterReplicaMode>(*inputs.requested_mode)) return true;
    } else if (auto refused = refuse_cluster_replica_marker(marker); !refused) {
        return fail(storage_mode_error_to_engine_error(refused.error()));
    }
    if (!inputs.existing) return false;
    return replica_marker_present(meta);
}

// Whether a table is Building: a CREATE TABLE AS SELECT or a rebuild that
// was interrupted.
bool holds_interrupted_builds(const Catalog& catalog) {
    return std::any_of(catalog.tables.begin(), catalog.tables.end(),
                       [](const CatalogEntry& entry) { return entry.building() != nullptr; });
}

// A CREATE TABLE AS SELECT or a rebuild that was interrupted left its table
// Building: nothing can finish it after a restart, so it is dropped.
// Returns whether any was.
bool retire_interrupted_builds(Catalog& catalog) {
    std::unordered_set<std::uint64_t> building;
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.building() != nullptr) building.insert(entry.table_id);
    }
    for (CatalogEntry& entry : catalog.tables) {
        if (building.contains(entry.table_id)) entry.state = DroppedTable{catalog.db_epoch};
    }
    return !building.empty();
}

// Under require_auth, the principal rebuilt from the catalog's user of the
// same incarnation; a user dropped or re-created since is refused.
Result<std::optional<Principal>> authorize_open(const Catalog& catalog, std::optional<Principal> principal) {
    if (!catalog.require_auth) return principal;
    if (!principal) return fail(Error::auth_required());
    const UserEntry* user = find_incarnation(catalog.users, *principal);
    if (user == nullptr) return fail(Error::auth_required());
    return std::optional<Principal>(build_principal(*user, catalog.roles));
}

// Two catalogs are the same when their persisted forms are.
Result<std::string> persisted_form(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    if (!text) return fail(Error::other(fmt::format("catalog compare: {}", text.error().message())));
    return std::move(*text);
}

// Step 11: the catalog recovered again, writing this time, must be the one
// the front end's check found (recovered only when the check found something
// to write: else it would be the same check again); the working catalog is
// saved when it differs from it (an interrupted build was retired). Returns
// `table_dirs`, the live tables' directories as the planning opened them,
// for the repair and the mount. `retired`: whether `working` differs from
// the front end's catalog it was cloned from.
Result<OpenTableDirs> repair_catalog(const DurableDir& root, const OpenFullInputs& inputs, const Catalog& working,
                                     bool retired, std::span<const WalRecord> records, OpenTableDirs table_dirs) {
    const CatalogKey* key = inputs.metadata_key ? &*inputs.metadata_key : nullptr;
    std::optional<Catalog> repaired;
    if (inputs.catalog_repair_due) {
        auto recovered = recover_catalog_at_open(root, clone_catalog(*inputs.stored_catalog), key, records,
                                                 CatalogRecoveryMode::Repair, &table_dirs);
        if (!recovered) return fail(std::move(recovered.error()));
        repaired = std::move(*recovered);
    }
    // Unless a build was retired, `working` is a copy of the catalog found,
    // which the repair (when there was one) found too.
    if (!repaired && !retired) return table_dirs;
    auto found_form = persisted_form(inputs.catalog);
    if (!found_form) return fail(std::move(found_form.error()));
    if (repaired) {
        auto repaired_form = persisted_form(*repaired);
        if (!repaired_form) return fail(std::move(repaired_form.error()));
        if (*repaired_form != *found_form) return fail(Error::corrupt_wal(0, "validated and applied DDL recovery plans differ"));
    }
    if (retired) {
        auto working_form = persisted_form(working);
        if (!working_form) return fail(std::move(working_form.error()));
        if (*working_form != *found_form) {
            if (auto saved = save_catalog_in_root(root, working, key); !saved) return fail(std::move(saved.error()));
        }
    }
    return table_dirs;
}

// Step 11.5: the tables' storage against the catalog, table directories no
// live table names, and the pins of a backup that did not finish.
// `swept`: what the open's sweep handed on, when it did.
Result<void> tidy_storage(const DurableDir& root, const MetaDir& meta, const Catalog& working,
                          const OpenFullInputs& inputs,
                          bool replica, const OpenTableDirs& table_dirs, SweptDirs* swept) {
    const std::optional<KeyView> key =
        inputs.metadata_key ? std::optional<KeyView>(KeyView(*inputs.metadata_key)) : std::nullopt;
    // The check read every table's manifest and schema file and found them
    // current; only a repair asks for them to be read again.
    if (inputs.catalog_repair_due) {
        if (auto verified = verify_table_storage_identity(root, working.tables, key, &table_dirs); !verified) {
            return verified;
        }
    }
    if (!replica) {
        if (auto removed = remove_unknown_table_dirs(root, working.tables, swept); !removed) return removed;
    }
    if (auto removed = delete_tree_by_handle(meta.dir, name_in_meta(kBackupPinsPath)); !removed) {
        return fail(Error::io(std::move(removed.error())));
    }
    return {};
}

// The tables the log may have created or changed since CATALOG was saved.
std::unordered_set<std::uint64_t> tables_added_since_checkpoint(const Catalog& working, const Catalog& stored) {
    std::unordered_set<std::uint64_t> stored_ids;
    for (const CatalogEntry& entry : stored.tables) stored_ids.insert(entry.table_id);
    std::unordered_set<std::uint64_t> added;
    for (const CatalogEntry& entry : working.tables) {
        if (!stored_ids.contains(entry.table_id)) added.insert(entry.table_id);
    }
    return added;
}

// Step 14: the committed row writes above each table's checkpoint replayed
// into the mounted tables, their counters made exact, and what transactions
// of the last open staged removed.
// `run_dir_names`: what each table's `_runs` held when the mount listed it.
// `swept`: the `_txn` directories the open's sweep handed on, when it did.
Result<void> recover_mounted_tables(DatabaseCore& core, const Catalog& working, std::span<const WalRecord> records,
                                    const RootKeyCell& root_key, const std::shared_ptr<ValidatedRuns>& validated_runs,
                                    const std::shared_ptr<RecoveredPuts>& recovered_puts,
                                    const RunDirNames& run_dir_names, SweptDirs* swept) {
    const std::optional<KeyView> key = root_key ? std::optional<KeyView>(root_key->view()) : std::nullopt;
    std::set<std::uint64_t> replayed_tables;
    // Tables whose counters the replay left exact.
    std::set<std::uint64_t> trusted;
    if (auto replayed = recover_tables(core.root(), core.mounted_tables(), working, *core.visibility(), records, key,
                                       open_table_recovery_services(validated_runs, recovered_puts), &replayed_tables,
                                       &trusted);
        !replayed) {
        return replayed;
    }
    // A table nothing was replayed into holds what its manifest counts.
    for (const std::uint64_t table_id : core.mounted_tables().table_ids()) {
        if (!replayed_tables.contains(table_id)) trusted.insert(table_id);
    }
    const std::uint64_t visible = core.visibility()->visible_epoch();
    if (auto reconciled = reconcile_table_counters(core.mounted_tables(), visible, &trusted); !reconciled) {
        return reconciled;
    }
    if (core.read_only_replica()) {
        if (auto synced = advance_repl_epoch(core.root(), visible); !synced) return synced;
    } else {
        remove_unpublished_run_files(core.mounted_tables(), &run_dir_names);
    }
    // A mounted table's directory is reached through the handle it holds.
    const MountedTables& mounted = core.mounted_tables();
    remove_table_txn_dirs(core.root(), working.tables, [&mounted](std::uint64_t table_id) {
        std::shared_ptr<const DurableDir> dir;
        if (const std::optional<TableHandle> handle = mounted.find(table_id)) {
            const TableLockGuard guard = lock_table(*handle);
            if (const TableStorageHandles* storage = guard.table().files().storage.get()) dir = storage->table_dir;
        }
        return dir;
    }, swept);
    return {};
}

Result<types::HlcTimestamp> clock_reading(types::Hlc& clock) {
    auto now = clock.now();
    if (!now) return fail(Error::other(now.error().display()));
    return *now;
}

}  // namespace

CatalogKey derive_metadata_key(const SecretKey& root_key) {
    SecretKey derived = hkdf_expand(root_key.view(), kMetadataKeyLabel);
    CatalogKey key{};
    std::copy(derived.view().begin(), derived.view().end(), key.begin());
    return key;
}

SecretKey derive_spilled_log_key(const SecretKey& root_key) { return hkdf_expand(root_key.view(), kSharedLogKeyLabel); }

Result<std::shared_ptr<const DurableDir>> pinned_root_of(const OpenLease* lease) {
    if (lease == nullptr || !lease->root()) return fail(Error::other("database root descriptor was not pinned"));
    return lease->root();
}

Result<std::shared_ptr<Database>> open_full(OpenFullInputs inputs) {
    // The lease is released with whatever holds it when this returns early.
    std::optional<OpenLease> lease = std::move(inputs.lease);
    auto pinned = pinned_root_of(lease ? &*lease : nullptr);
    if (!pinned) return fail(std::move(pinned.error()));
    const DurableDir& root = **pinned;
    // The `_meta` the lease opened and locked in: the open's readers of its
    // files go through it. A lease pinned without its lock has none yet.
    std::shared_ptr<const DurableDir> meta_dir = lease->meta();
    if (!meta_dir) {
        auto opened = open_durable_dir(root, kMetaDirName);
        if (!opened) return fail(Error::io(std::move(opened.error())));
        meta_dir = std::make_shared<const DurableDir>(std::move(*opened));
    }
    const MetaDir meta{*meta_dir};
    // What publications a crash interrupted left beside their targets goes
    // before this open publishes anything of its own.
    // Unless a repair may remake tables' directories, the planning and the
    // mount go on through the tables' `_idx`, `_rcache` and `_runs` as the
    // sweep opened and listed them: nothing writes any of them before the
    // mount. The `_txn` it finds are the only ones the recovery removes, and
    // the table directories `tables` held are the only ones the tidying
    // looks at.
    const bool hand_on_swept = inputs.existing && !inputs.catalog_repair_due;
    std::unique_ptr<OpenSweep> sweep = std::move(inputs.sweep);
    if (!sweep) sweep = std::make_unique<OpenSweep>(*pinned);
    if (auto swept = sweep->finish(); !swept) return fail(std::move(swept.error()));
    SweptDirs* const swept_dirs = hand_on_swept ? &sweep->swept() : nullptr;

    std::optional<StorageMode> marker;
    if (inputs.existing) {
        auto read = read_marker(meta);
        if (!read) return fail(std::move(read.error()));
        marker = std::move(*read);
    }
    auto replica = replica_flag(meta, inputs, marker);
    if (!replica) return fail(std::move(replica.error()));
    // The mode the root is kept in; a marker that disagrees is refused here,
    // before anything is published, though the marker is written last.
    std::optional<StorageMode> ensured = inputs.requested_mode;
    if (!ensured && inputs.existing && !marker) ensured = StandaloneMode{};
    if (ensured) {
        if (auto agreed = check_storage_mode(marker, *ensured); !agreed) {
            return fail(storage_mode_error_to_engine_error(agreed.error()));
        }
    }

    // The catalog found is compared with again (repair_catalog) only when a
    // repair is due or an interrupted build is retired from the working
    // copy; else the working copy is that catalog itself.
    const bool retiring = inputs.existing && !*replica && holds_interrupted_builds(inputs.catalog);
    Catalog working = retiring || inputs.catalog_repair_due ? clone_catalog(inputs.catalog) : std::move(inputs.catalog);
    const bool retired = retiring && retire_interrupted_builds(working);

    std::optional<SecretKey> log_key;
    if (inputs.root_key) log_key = derive_spilled_log_key(*inputs.root_key);
    const OptionalKey log_key_view = log_key ? OptionalKey(log_key->view()) : std::nullopt;

    PlannedLog planned_log;
    if (inputs.existing) {
        if (!inputs.log) return fail(Error::other("existing open has no validated WAL recovery plan"));
        planned_log = std::move(*inputs.log);
    }
    const std::vector<WalRecord>& records = planned_log.records;

    // The runs this open verified in full: planning, the mount and the
    // replay each find a run here once it has been read.
    const auto validated_runs = std::make_shared<ValidatedRuns>();
    // The logged rows the planning checks, for the replay.
    const auto recovered_puts = std::make_shared<RecoveredPuts>();
    // The large tables' side files the planning reads ahead for the mount.
    const auto prefetch = std::make_shared<MountPrefetch>();
    // The page caches, memory only, are built before the planning, which
    // opens every run through them for the mount to keep.
    // A budget the governor refuses is reported by open_services, where it
    // always was: after every refusal of the tables.
    std::optional<OpenPageCaches> page_caches;
    if (auto made = open_page_caches(inputs.memory_budget)) page_caches = std::move(*made);
    if (page_caches) prefetch->set_run_caches(page_caches->raw_pages, page_caches->decoded_pages);
    auto retention = read_history_retention(meta, working.db_epoch);
    if (!retention) return fail(std::move(retention.error()));

    std::uint64_t generation = 0;
    // The planning takes the manifests the check read, and leaves the ones
    // its plans were drawn from for the mount.
    TableFilesFound files_found{.manifests = std::move(inputs.checked_manifests), .run_dir_names = {}};
    // The live tables' directories as the check and the planning opened
    // them: the repair and the mount go on through them.
    OpenTableDirs planned_dirs = std::move(inputs.checked_table_dirs);
    if (inputs.existing) {
        if (!inputs.stored_catalog) return fail(Error::other("existing open has no catalog recovery checkpoint"));
        const std::optional<KeyView> metadata_key =
            inputs.metadata_key ? std::optional<KeyView>(KeyView(*inputs.metadata_key)) : std::nullopt;
        const std::optional<KeyView> database_key =
            inputs.root_key ? std::optional<KeyView>(inputs.root_key->view()) : std::nullopt;
        if (auto planned = plan_table_recovery(
                root, working.tables, tables_added_since_checkpoint(working, *inputs.stored_catalog),
                collect_schema_changes(working.tables, *inputs.stored_catalog), metadata_key, database_key,
                records, open_table_recovery_services(validated_runs, recovered_puts, prefetch, swept_dirs),
                &files_found.manifests,
                &planned_dirs);
            !planned) {
            return fail(std::move(planned.error()));
        }
        // The segments as planning listed them, the orphan still among them.
        std::vector<uint64_t> listed_segments = planned_log.layout.segments;
        if (planned_log.orphan) listed_segments.push_back(*planned_log.orphan);
        const RetainedLogScope log_scope{root, working, inputs.stored_catalog->db_epoch, working.db_epoch,
                                         metadata_key, &listed_segments, &meta.dir};
        if (auto covered = check_retained_log_coverage(log_scope, records); !covered) {
            return fail(std::move(covered.error()));
        }
        auto next = next_open_generation(meta, records, planned_log.layout.head);
        if (!next) return fail(std::move(next.error()));
        generation = *next;
    }

    auto principal = authorize_open(working, std::move(inputs.principal));
    if (!principal) return fail(std::move(principal.error()));

    // The last of what an open can refuse, read before anything is written:
    // a refused open leaves the root as it found it, with no new segment,
    // head or generation for each attempt.
    const std::optional<KeyView> metadata_key_view =
        inputs.metadata_key ? std::optional<KeyView>(KeyView(*inputs.metadata_key)) : std::nullopt;
    auto ledger = open_idempotency_ledger(root, metadata_key_view, records);
    if (!ledger) return fail(std::move(ledger.error()));
    auto stored_identity = inputs.existing ? read_stored_replication_id(meta)
                                           : Result<std::optional<ReplicationId>>(std::optional<ReplicationId>());
    if (!stored_identity) return fail(std::move(stored_identity.error()));
    auto clock_floor = read_clock_floor(meta);
    if (!clock_floor) return fail(std::move(clock_floor.error()));

    OpenTableDirs table_dirs;
    if (inputs.existing) {
        auto repaired = repair_catalog(root, inputs, working, retired, records, std::move(planned_dirs));
        if (!repaired) return fail(std::move(repaired.error()));
        table_dirs = std::move(*repaired);
        if (auto tidied = tidy_storage(root, meta, working, inputs, *replica, table_dirs,
                                          swept_dirs);
            !tidied) {
            return fail(std::move(tidied.error()));
        }
    }

    auto services = open_services(root, inputs.memory_budget, inputs.spill_budget, std::move(page_caches));
    if (!services) return fail(std::move(services.error()));
    services->security_cell = shared_security_cell(inputs.root_path, working.security_version);
    // Before the log: jobs the previous process left mid-work are repaired
    // on file first.
    auto jobs = load_job_registry(root, metadata_key_view);
    if (!jobs) return fail(std::move(jobs.error()));
    services->jobs = std::move(*jobs);

    // A creation's generation, marker and identity (and its CATALOG and
    // first tables) are written before its log: their entries are flushed
    // with the root's, `tables`' and the log's as the first head is
    // published, so the head carries a generation already durable. Whatever
    // a crash leaves of them before the head belongs to the unfinished
    // creation, which makes them again.
    std::optional<DeferredFlushes> creation_flushes;
    std::optional<DeferredFlushes> creation_content_flushes;
    if (!inputs.existing) {
        creation_flushes.emplace();
        // The generation and the identity a redone creation writes again
        // without reading them: their contents are flushed with the
        // entries, together, as the head is published.
        creation_content_flushes.emplace(DeferredFlushes::Scope::DirectoriesAndFiles);
        // The marker, which a redone creation reads back, is named only
        // once it is whole: right after the round that flushes the first
        // tables and CATALOG's content, just before CATALOG is named (an
        // open that finishes the creation from CATALOG finds the mode the
        // creation asked for), or, finishing one whose CATALOG is there,
        // just before the head.
        if (ensured) {
            if (auto kept = ensure_storage_mode(root, *ensured); !kept) {
                return fail(storage_mode_error_to_engine_error(kept.error()));
            }
        }
        if (inputs.lay_out_creation) {
            if (auto laid_out = inputs.lay_out_creation(root); !laid_out) return fail(std::move(laid_out.error()));
        }
        if (auto written = write_open_generation(root, generation); !written) return fail(std::move(written.error()));
        if (auto identity = publish_new_replication_id(root); !identity) return fail(std::move(identity.error()));
    }
    // An existing log's new segment is made and named by the head once, with
    // the generation, at its first frame (defer_generation below).
    auto log = inputs.existing
                   ? Wal::open(root, working.db_epoch, log_key_view, planned_log, WalOptions{.head_at_generation = true},
                               meta_dir.get())
                   : Wal::create(root, working.db_epoch, log_key_view);
    if (!log) return fail(std::move(log.error()));
    if (creation_flushes) {
        if (auto flushed = creation_content_flushes->flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
        if (auto flushed = creation_flushes->flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
    }
    // A new log's head already carries the creation's generation; it is
    // published again below only if something was appended since.
    const std::uint64_t created_next_sequence = log->next_sequence();

    // Commits and reads of this open are stamped above every recovered one.
    auto clock = std::make_shared<types::Hlc>(0, types::Hlc::kDefaultMaxSkew);
    if (std::optional<types::HlcTimestamp> newest = newest_recovered_timestamp(records)) clock->update(*newest);
    // The trimmed log's commit times lie below the floor its trim recorded.
    if (*clock_floor) clock->update(types::HlcTimestamp{**clock_floor, 0, 0});
    std::map<std::uint64_t, types::HlcTimestamp> recovered = commit_timestamps_from_log(records);
    types::HlcTimestamp visible_stamp{};
    if (auto kept = recovered.find(working.db_epoch); kept != recovered.end()) {
        visible_stamp = kept->second;
    } else {
        auto now = clock_reading(*clock);
        if (!now) return fail(std::move(now.error()));
        visible_stamp = *now;
    }

    auto core_root = root.duplicate();
    if (!core_root) return fail(Error::io(std::move(core_root.error())));
    DatabaseCoreParts parts;
    parts.lease = std::move(lease);
    parts.root = std::move(*core_root);
    parts.catalog = std::make_shared<DatabaseCatalog>(inputs.metadata_key, clone_catalog(working));
    // The catalog in memory is the one on file.
    parts.catalog->set_published_security_version(working.security_version);
    parts.log = std::make_shared<WalLock>(std::move(*log));
    parts.clock = std::move(clock);
    parts.open_number = static_cast<std::uint32_t>(generation);
    parts.visible_epoch = working.db_epoch;
    parts.visible_epoch_timestamp = visible_stamp;
    parts.recovered_commit_timestamps = std::move(recovered);
    parts.history_retention = retention->retention;
    parts.retention_floor = retention->floor;
    parts.read_only_replica = *replica;
    parts.owner_pid = current_process_id();
    parts.root_key = inputs.root_key;
    parts.services = std::move(*services);
    parts.idempotency_ledger = std::move(*ledger);
    parts.log_key = log_key_view;
    parts.checkpoint_if_log_grew = checkpoint_database_if_log_grew;
    auto core = std::make_shared<DatabaseCore>(std::move(parts));

    // Built before the tables are mounted: every table holds the handle's check.
    auto auth_checker = std::make_shared<const DefaultTableAuthChecker>(
        std::make_shared<AuthStateInner>(current_process_id(), core->catalog().require_auth(), *principal));
    // Unless the catalog's repair rewrote table files, what the check and the
    // planning read is what the mount would read again.
    files_found.schema_files_current = inputs.existing && !inputs.catalog_repair_due;
    if (inputs.catalog_repair_due) files_found.manifests.clear();
    files_found.swept = swept_dirs;
    if (auto mounted = mount_tables_at_open(*core, working, std::move(table_dirs), inputs.root_key, auth_checker,
                                                validated_runs, prefetch.get(), &files_found);
        !mounted) {
        return fail(std::move(mounted.error()));
    }
    if (inputs.existing) {
        if (auto recovered_tables = recover_mounted_tables(*core, working, records, inputs.root_key, validated_runs,
                                                           recovered_puts, files_found.run_dir_names,
                                                           swept_dirs);
            !recovered_tables) {
            return fail(std::move(recovered_tables.error()));
        }
    }

    // An existing root's generation is published with the log head at this
    // open's first frame, under the log's lock: the ids of this generation
    // reach the disk only in frames behind that head, so an open that writes
    // nothing (a read, a close) leaves the generation to the next open, which
    // takes the same one. A new root's was written before its log.
    if (ensured && inputs.existing) {
        if (auto kept = ensure_storage_mode(root, *ensured); !kept) {
            return fail(storage_mode_error_to_engine_error(kept.error()));
        }
    }
    // The identity read and checked above stands (the root's lock is held);
    // only a root without one yet has it made now.
    const bool new_identity = inputs.existing && !*stored_identity;
    {
        std::lock_guard lock(core->log()->mutex);
        Wal& wal = core->log()->wal;
        const bool head_current = !inputs.existing && wal.generation() == generation &&
                                  wal.next_sequence() == created_next_sequence;
        if (!head_current) {
            auto published = inputs.existing ? wal.defer_generation(generation, write_open_generation)
                                             : wal.advance_generation(generation);
            if (!published) return fail(std::move(published.error()));
        }
    }
    if (new_identity) {
        if (auto identity = publish_new_replication_id(root); !identity) return fail(std::move(identity.error()));
    }

    if (auto confirmed = confirm_open_lease(*core->lease()); !confirmed) return fail(std::move(confirmed.error()));
    mark_open(*core->lifecycle());
    return std::make_shared<Database>(std::move(core), std::move(auth_checker), std::move(*principal));
}

}  // namespace rerazuder::core
