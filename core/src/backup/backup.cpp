#include "core/src/backup/backup.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/backup/backup_manifest_file.h"
#include "core/src/backup/backup_staging.h"
#include "core/src/backup/tree_copy.h"
#include "core/src/catalog/backup_description.h"
#include "core/src/database/database_core.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/write_admission.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/writing.h"
#include "core/src/fault_point_error.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// The table's live runs, read through the table's `_runs` handle and copied
// to their paths relative to the root. A run file left in `_runs` but named by
// no manifest (retired, or an orphan of a failed checkpoint) is not part of
// the database and is not copied.
Result<void> copy_live_runs(const DurableDir& root, const TableEngine& table, const DurableDir& staging,
                            const CancellationScope& scope, std::vector<std::string>& copied) {
    const std::string prefix = root.path + "/";
    const std::string table_path = table_directory_path(table);
    if (!table_path.starts_with(prefix)) {
        return fail(Error::other(
            fmt::format("table {} directory {} lies outside the database root", table.table_id(), table_path)));
    }
    if (table.files().run_refs.empty()) return {};
    const std::string runs_rel = table_path.substr(prefix.size()) + "/" + std::string(kRunsDirName);
    auto made = create_dir_all_durable(staging, runs_rel);
    if (!made) return fail(Error::io(std::move(made.error())));
    auto runs = table_runs_directory(table);
    if (!runs) return fail(Error::io(std::move(runs.error())));
    for (std::size_t i = 0; i < table.files().run_refs.size(); ++i) {
        if (i % 256 == 0) {
            if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        }
        const std::string name = run_file_name(table.files().run_refs[i].run_id);
        auto source = open_durable_file_for_read(*runs, name);
        if (!source) return fail(Error::io(std::move(source.error())));
        if (auto reached = consult_fault_point("backup.copy.file"); !reached) return reached;
        const std::string rel = runs_rel + "/" + name;
        if (auto written = copy_into_durable_file(staging, rel, source->get()); !written) {
            return fail(Error::io(std::move(written.error())));
        }
        copied.push_back(rel);
    }
    return {};
}

struct CopiedState {
    std::uint64_t epoch = 0;
    std::vector<std::string> files;
};

// Everything that must be consistent, copied with every writer held off.
Result<CopiedState> copy_under_locks(const Database& database, const std::optional<Principal>& principal,
                                     const DurableDir& staging, const CancellationScope& scope) {
    DatabaseCore& core = database.core();
    // The database's lock order: backups one at a time, then the commit gate
    // (no transaction commit is under way), then catalog changes, catalog
    // publishers and principal reloads, then every table, then the commit
    // sequencer and the log.
    std::lock_guard backup(core.backup_mutex());
    std::lock_guard commits(core.commit_gate());
    std::lock_guard metadata(core.metadata_mutex());
    std::shared_lock publication(core.catalog().publication_lock());
    if (auto still = recheck_principal(core, principal, Permission::admin()); !still) return fail(std::move(still.error()));

    const std::vector<std::uint64_t> ids = core.mounted_tables().table_ids();
    auto tables = lock_tables(core.mounted_tables().collect(ids));
    std::lock_guard sequencer(core.commit_sequencer());
    std::lock_guard log(core.log()->mutex);
    if (auto synced = core.log()->wal.sync_and_publish(); !synced) return fail(std::move(synced.error()));

    CopiedState out;
    // Every table's commits are installed under its lock, which is held, so
    // the visible epoch is the newest commit the copied files hold.
    out.epoch = core.data_version();
    if (auto copied = copy_database_tree(core.root(), staging, {}, &scope, out.files); !copied) {
        return fail(std::move(copied.error()));
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (i % 256 == 0) {
            if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        }
        auto runs = copy_live_runs(core.root(), tables[i].second.table(), staging, scope, out.files);
        if (!runs) return fail(std::move(runs.error()));
    }
    return out;
}

}  // namespace

Result<BackupOutcome> backup_database(const Database& database, const std::string& destination,
                                      const CancellationScope& scope, BackupPublicationCallback callback) {
    DatabaseCore& core = database.core();
    auto staging = begin_backup(core.root(), destination);
    if (!staging) return fail(std::move(staging.error()));
    if (auto allowed = authorize(database, Permission::admin()); !allowed) return fail(std::move(allowed.error()));
    auto in_flight = admit_write(core);
    if (!in_flight) return fail(std::move(in_flight.error()));
    const std::optional<Principal> principal = database.session_principal().get();
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    BackupPublicationCallback consent = std::exchange(callback, nullptr);
    if (!consent) return fail(Error::other("backup publication callback already consumed"));
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));

    auto directory = staging->directory();
    if (!directory) return fail(std::move(directory.error()));
    auto copied = copy_under_locks(database, principal, **directory, scope);
    if (!copied) return fail(std::move(copied.error()));

    auto manifest = build_backup_manifest(**directory, copied->epoch, copied->files, scope, core.catalog().key());
    if (!manifest) return fail(std::move(manifest.error()));
    if (auto written = write_backup_manifest(*manifest, **directory); !written) return fail(std::move(written.error()));
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    if (!consent()) return fail(Error::cancelled());

    {
        std::shared_lock publication(core.catalog().publication_lock());
        if (auto still = recheck_principal(core, principal, Permission::admin()); !still) {
            return fail(std::move(still.error()));
        }
        if (auto published = staging->publish(); !published) return fail(std::move(published.error()));
    }
    BackupOutcome out;
    out.destination = staging->destination_path();
    out.backup_epoch = copied->epoch;
    out.created_unix_nanos = manifest->created_unix_nanos;
    out.file_count = manifest->files.size();
    out.total_bytes = backup_total_bytes(*manifest);
    return out;
}

}  // namespace rerazuder::core
