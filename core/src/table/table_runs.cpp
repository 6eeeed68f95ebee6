/*
 * Resolves a table's directory handles, writes and opens its run files beneath them, and turns the
 * table's in-memory state into a manifest on disk. The handles come from the storage in files();
 * without a usable one, opening a directory fails with NotFound. A shared read goes from
 * kept_table_run to open_table_run on a miss, and the opened run is then given to the table's
 * opened_runs. A manifest is first built by table_manifest and then written by
 * publish_table_manifest, which also updates the in-memory record of the flushed epoch.
 */
#include "core/src/table/table_runs.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/table/table_keys.h"
#include "core/src/table/table_run_keys.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// Borrowed from the table, and null when it has no storage, so callers test the pointer before
// they read a handle through it.
const TableStorageHandles* storage_of(const TableEngine& table) { return table.files().storage.get(); }

platform::IoError no_directory(const TableEngine& table) {
    return platform::IoError::with_kind(platform::IoErrorKind::NotFound,
                                        fmt::format("table {} has no directory", table.table_id()));
}

}  // namespace

DurableResult<DurableDir> table_directory(const TableEngine& table) {
    const TableStorageHandles* storage = storage_of(table);
    if (!storage || !storage->table_dir) return tl::unexpected(no_directory(table));
    return storage->table_dir->duplicate();
}

DurableResult<DurableDir> table_runs_directory(const TableEngine& table) {
    const TableStorageHandles* storage = storage_of(table);
    // A kept runs handle is enough by itself; the table directory matters only when the
    // subdirectory has to be opened by name.
    if (storage && storage->runs_dir) return storage->runs_dir->duplicate();
    if (!storage || !storage->table_dir) return tl::unexpected(no_directory(table));
    return open_durable_dir(*storage->table_dir, kRunsDirName);
}

std::string table_directory_path(const TableEngine& table) {
    const TableStorageHandles* storage = storage_of(table);
    return storage && storage->table_dir ? storage->table_dir->path : std::string();
}

Result<RunHeader> write_table_run(const TableEngine& table, RunId run_id, const RunWriteOptions& options,
                                  std::span<const Row> rows,
                                  std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    // The temporary source lives until this whole call returns, so the other overload can read the
    // rows through its reference while it writes.
    return write_table_run(table, run_id, options, RowSpanSource(rows), commit_hlcs);
}

Result<RunHeader> write_table_run(const TableEngine& table, RunId run_id, const RunWriteOptions& options,
                                  const RunRowSource& rows,
                                  std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    auto runs = table_runs_directory(table);
    if (!runs) return fail(Error::io(std::move(runs.error())));
    // Points into the local `runs`, which must stay alive until the write below returns.
    const RunFileIn in{&*runs, run_file_name(run_id)};
    // Recorded as verified in the table's set: the open that follows a flush
    // or a compaction takes the writer's digests for the file's.
    if (ValidatedRuns* verified = table.services().validated_runs.get()) {
        return write_verified_run_rows(in, options, rows, commit_hlcs, *verified, table.table_id());
    }
    return write_run_rows(in, options, rows, commit_hlcs);
}

Result<SortedRun> open_table_run(const TableEngine& table, RunId run_id) {
    // A table without storage has no database key to give, so the options are built with none;
    // such a table is then refused below, when its runs directory is asked for.
    RunOpenOptions options =
        table_run_open_options(storage_of(table) ? database_key_view(storage_of(table)->database_key) : std::nullopt,
                               table.table_id());
    options.caches = table.services().page_caches;
    options.validated = table.services().validated_runs.get();
    // The run is opened beneath the table's runs directory, which a refusal
    // names with the run's file.
    const TableStorageHandles* storage = storage_of(table);
    // The kept handle is borrowed here, not duplicated as table_runs_directory would do.
    const DurableDir* runs_dir = storage && storage->runs_dir ? storage->runs_dir.get() : nullptr;
    // Declared outside the branch so that a handle opened there outlives it: `runs_dir` points
    // into this object when open_run_file uses it.
    std::optional<DurableDir> opened;
    if (runs_dir == nullptr) {
        auto runs = table_runs_directory(table);
        if (!runs) return fail(Error::io(std::move(runs.error())));
        opened = std::move(*runs);
        runs_dir = &*opened;
    }
    auto run = open_run_file(RunFileIn{runs_dir, run_file_name(run_id)}, run_schema_of(table.schema()), options);
    if (!run) return fail(std::move(run.error()));
    // The epoch of a run with this flag comes from the table's reference. If run 7 has the flag
    // and its entry in run_refs has epoch_created 42, then 42 is assigned. With no entry for the
    // run, nothing is assigned and the run is still returned.
    if ((run->header().flags & kRunFlagDeferredEpoch) != 0) {
        auto ref = std::find_if(table.files().run_refs.begin(), table.files().run_refs.end(),
                                [&](const RunRef& r) { return r.run_id == run_id; });
        if (ref != table.files().run_refs.end()) run->assign_epoch(ref->epoch_created);
    }
    return run;
}

Result<std::shared_ptr<const SortedRun>> kept_table_run(const TableEngine& table, RunId run_id) {
    // The current schema is part of the lookup, as it is of the open below, which reads the run
    // under run_schema_of the same schema.
    if (auto kept = table.services().opened_runs->find(run_id, table.schema())) return kept;
    auto run = open_table_run(table, run_id);
    if (!run) return fail(std::move(run.error()));
    // Callers get what keep returns, not necessarily the run just opened, so hold on to the result
    // rather than to a pointer taken earlier.
    return table.services().opened_runs->keep(run_id, std::make_shared<const SortedRun>(std::move(*run)), table.files().run_refs);
}

Result<std::vector<std::shared_ptr<const SortedRun>>> kept_table_runs(const TableEngine& table) {
    std::vector<std::shared_ptr<const SortedRun>> runs;
    runs.reserve(table.files().run_refs.size());
    for (const RunRef& ref : table.files().run_refs) {
        auto run = kept_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        runs.push_back(std::move(*run));
    }
    return runs;
}

// Runs, retired runs and counters are copied, so a later change to the table does not reach a
// manifest still waiting to be written.
Manifest table_manifest(const TableEngine& table, uint64_t epoch) {
    Manifest manifest;
    manifest.table_id = table.table_id();
    manifest.next_row_id = table.memory().next_row_id;
    manifest.schema_id = table.schema().schema_id;
    manifest.runs = table.files().run_refs;
    manifest.global_index_epoch = table.files().global_index_epoch;
    manifest.row_count = table.counters().row_count;
    manifest.flushed_epoch = table.files().flushed_epoch;
    manifest.retired_runs = table.files().retired_runs;
    // Only a Seeded counter is recorded; in any other state the manifest carries 0, whatever
    // `next` holds.
    manifest.next_auto_increment =
        table.keys().auto_increment.state == AutoIncState::Seeded ? static_cast<uint64_t>(table.keys().auto_increment.next) : 0;
    manifest.ttl = table.counters().ttl;
    // A commit is applied to its tables before its epoch is published, so a
    // run flushed, a run retired or a truncate checkpointed meanwhile stands
    // above the visible epoch the manifest may be written at; the next open
    // refuses a manifest that records an epoch above its own.
    manifest.current_epoch = std::max({epoch, manifest.flushed_epoch, manifest.global_index_epoch});
    // Together with the loop below this raises the epoch to the highest one recorded. With epoch
    // 10, flushed epoch 12 and index epoch 9 it starts at 12; a run created at 11 leaves it there,
    // and a run retired at 15 lifts it to 15.
    for (const RunRef& ref : manifest.runs) {
        manifest.current_epoch = std::max(manifest.current_epoch, ref.epoch_created);
    }
    for (const RetiredRun& retired : manifest.retired_runs) {
        manifest.current_epoch = std::max(manifest.current_epoch, retired.retire_epoch);
    }
    return manifest;
}

// The values are matched to RecordedStorage by position. Three of them are plain uint64_t epochs
// or ids, so swapping two would still compile and would make comparisons wrong.
RecordedStorage recorded_storage(const TableEngine& table) {
    return RecordedStorage{table.files().run_refs, table.files().retired_runs, table.files().flushed_epoch,
                           table.schema().schema_id, table.files().global_index_epoch, table.counters().ttl};
}

Result<void> publish_table_manifest(const TableEngine& table, Manifest manifest, bool& published) {
    const TableStorageHandles* storage = storage_of(table);
    // This return leaves `published` as the caller set it, so the caller has to initialize it.
    if (!storage || !storage->table_dir) return fail(Error::io(no_directory(table)));
    const std::optional<SecretKey> key = table_metadata_key(storage->database_key);
    // Read now because the manifest is moved into the write below, and the record made on success
    // needs the value.
    const std::uint64_t flushed_epoch = manifest.flushed_epoch;
    auto written = Manifest::write(*storage->table_dir, std::move(manifest),
                                   key ? std::optional<KeyView>(key->view()) : std::nullopt, published);
    // A failure may leave the old file or the new one: the next reader of
    // the epoch on disk reads the file.
    if (written) {
        storage->manifest_flushed_epoch->record(flushed_epoch);
    } else {
        storage->manifest_flushed_epoch->forget();
    }
    return written;
}

Result<void> publish_table_manifest(const TableEngine& table, Manifest manifest) {
    bool published = false;
    return publish_table_manifest(table, std::move(manifest), published);
}

Result<void> write_table_manifest(const TableEngine& table, uint64_t epoch) {
    return publish_table_manifest(table, table_manifest(table, epoch));
}

}  // namespace rerazuder::core
