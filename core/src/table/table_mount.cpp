#include "core/src/table/table_mount.h"

#include <algorithm>
#include <future>
#include <map>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/swept_dirs.h"
#include "core/src/manifest/manifest.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/row_counts.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/saturating.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_keys.h"
#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/table_internals.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// The run-lookup directory's shards as read for one run-set fingerprint.
struct RunLookupLoad {
    uint64_t fingerprint = 0;
    std::future<ShardResult<RunLookupDirectory>> directory;
};
RunLookupLoad start_run_lookup_load(const TableEngine& table, MountPrefetch* prefetch,
                                    std::vector<std::string> runs_listing);
void attach_run_lookup(TableEngine& table, RunLookupLoad load);
Result<Schema> read_schema_in(const DurableDir& dir) {
    auto file = open_durable_file_for_read(dir, kSchemaFileName);
    if (!file) return fail(schema_file_refusal(dir.path, std::move(file.error())));
    return read_schema_file(*file);
}

// None when the table has no `_idx`.
Result<std::shared_ptr<const DurableDir>> open_index_dir(const DurableDir& dir) {
    auto index = open_durable_dir(dir, kGlobalIndexDirName);
    if (index) return std::make_shared<const DurableDir>(std::move(*index));
    if (index.error().kind() == platform::IoErrorKind::NotFound) return nullptr;
    return fail(Error::io(std::move(index.error())));
}

// The runs this open's planning opened and checked, put where the table's
// own open of each would be: refresh_open_runs then opens only the others.
// A run is taken only as the table would have opened it: for a run
// reference it names, through the table's page caches, with the epoch that
// reference gives a run whose epoch was deferred (the schema is compared
// where the runs are looked up).
void adopt_planned_runs(TableEngine& table, std::map<RunId, std::shared_ptr<const SortedRun>> planned) {
    const RunPageCaches& caches = table.services().page_caches;
    for (auto& [run_id, run] : planned) {
        const std::vector<RunRef>& refs = table.files().run_refs;
        auto ref = std::find_if(refs.begin(), refs.end(), [&](const RunRef& r) { return r.run_id == run_id; });
        if (ref == refs.end() || run->caches().raw != caches.raw || run->caches().decoded != caches.decoded ||
            run->caches().cache_namespace != caches.cache_namespace) {
            continue;
        }
        const bool deferred = (run->header().flags & kRunFlagDeferredEpoch) != 0;
        if (deferred && run->assigned_epoch() != ref->epoch_created) continue;
        table.mutable_services(table_internal).opened_runs->adopt(run_id, std::move(run));
    }
}

// Set when the stored count is not the sum of the runs' counts: rows were
// deleted or replaced, so the runs' counts say nothing about the live rows.
bool runs_disagree_with_count(const Manifest& manifest) {
    uint64_t sum = 0;
    for (const RunRef& ref : manifest.runs) sum = saturating_add_u64(sum, ref.row_count);
    return sum != manifest.row_count;
}

void adopt_manifest(TableEngine& table, const Manifest& manifest) {
    table.mutable_files(table_internal).run_refs = manifest.runs;
    table.mutable_files(table_internal).retired_runs = manifest.retired_runs;
    table.mutable_memory(table_internal).next_row_id = manifest.next_row_id;
    table.mutable_counters(table_internal).row_count = manifest.row_count;
    table.mutable_files(table_internal).global_index_epoch = manifest.global_index_epoch;
    table.mutable_files(table_internal).flushed_epoch = manifest.flushed_epoch;
    note_ttl_policy(manifest.ttl);
    table.mutable_counters(table_internal).ttl = manifest.ttl;
    table.mutable_changes(table_internal).has_deletes = runs_disagree_with_count(manifest);
    if (table.mutable_keys(table_internal).auto_increment.state != AutoIncState::Absent && manifest.next_auto_increment >= 1) {
        table.mutable_keys(table_internal).auto_increment.state = AutoIncState::Seeded;
        table.mutable_keys(table_internal).auto_increment.next = static_cast<int64_t>(manifest.next_auto_increment);
    }
}

// Without a trusted global index file the indexes are rebuilt from the
// runs. A table without runs holds no row at mount: its empty indexes are
// complete as they stand.
Result<void> rebuild_indexes(TableEngine& table, const TableIndexMaintenance& maintenance) {
    if (!table.mutable_files(table_internal).run_refs.empty()) {
        table.mutable_changes(table_internal).indexes_ready = false;
        if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return rebuilt;
    }
    if (auto built = build_run_range_indexes(table); !built) return built;
    table.mutable_changes(table_internal).indexes_ready = true;
    return {};
}

// The manifest was written for an older schema: its counters are recounted
// under the current one (the measure the commit path keeps) and the
// manifest is written anew. The global index file it named was written for
// the older schema too: the new manifest names none, so no later open
// trusts it.
Result<void> repair_manifest(TableEngine& table, uint64_t manifest_epoch) {
    auto rows = live_row_count(table);
    if (!rows) return fail(std::move(rows.error()));
    table.mutable_counters(table_internal).row_count = *rows;
    table.mutable_files(table_internal).global_index_epoch = 0;
    return write_table_manifest(table, manifest_epoch);
}

}  // namespace

Result<TableEngine> load_table_dir(TableOpenContext context, std::shared_ptr<ValidatedRuns> validated_runs,
                                   MountPrefetch* prefetch, TableFilesRead read,
                                   std::vector<std::string>* run_dir_names) {
    if (!context.table_dir) platform::invariant_failed("table mount without its directory");
    const DurableDir& dir = *context.table_dir;
    const std::optional<KeyView> database_key = database_key_view(context.database_key);
    Result<Manifest> manifest = [&]() -> Result<Manifest> {
        if (read.manifest) return std::move(*read.manifest);
        const std::optional<SecretKey> metadata_key = table_metadata_key(context.database_key);
        return Manifest::load_in(dir, metadata_key ? std::optional<KeyView>(metadata_key->view()) : std::nullopt);
    }();
    if (!manifest) return fail(std::move(manifest.error()));
    auto schema = read.schema ? Result<Schema>(std::move(*read.schema)) : read_schema_in(dir);
    if (!schema) return fail(std::move(schema.error()));
    const bool schema_ahead = manifest->schema_id < schema->schema_id;
    // The runs this open's planning opened and checked, with the `_runs`
    // handle it opened them beneath: under the root's lease nothing else
    // moves the directory or replaces a run file in between.
    std::optional<RunsKeptOpen> planned = prefetch ? prefetch->take_runs(manifest->table_id) : std::nullopt;
    const bool runs_dir_held = planned && planned->runs_dir;
    auto runs_dir = runs_dir_held ? DurableResult<DurableDir>(std::move(*planned->runs_dir))
                                  : open_durable_dir(dir, kRunsDirName);
    if (!runs_dir) return fail(Error::io(std::move(runs_dir.error())));
    // The open's sweep listed the held handle already: a listing through it
    // would find nothing, so the sweep's stands in for it.
    std::vector<platform::fs::DirectoryEntry>* runs_listed =
        runs_dir_held && planned->runs_dir_listing ? &*planned->runs_dir_listing : nullptr;
    const bool index_dir_swept = read.index_dir.has_value();
    auto index_dir = read.index_dir
                         ? Result<std::shared_ptr<const DurableDir>>(
                               std::make_shared<const DurableDir>(std::move(read.index_dir->dir)))
                         : open_index_dir(dir);
    if (!index_dir) return fail(std::move(index_dir.error()));
    if (auto valid = validate_table_schema(*schema); !valid) return fail(std::move(valid.error()));
    TableKeys keys = derive_table_keys(database_key, manifest->table_id);
    // `_runs` is listed through the handle just opened for it, once: the
    // open's removal of unpublished run files takes the same listing.
    auto names = runs_listed != nullptr ? regular_names(*runs_dir, std::move(*runs_listed)) : list_own_durable_dir(*runs_dir);
    if (!names) return fail(Error::io(std::move(names.error())));
    auto next_run_id = recover_next_run_id(*names, manifest->runs, manifest->retired_runs);
    if (!next_run_id) return fail(std::move(next_run_id.error()));
    // The run-lookup load below picks its shards from this listing too.
    std::vector<std::string> shard_names;
    for (const std::string& name : *names) {
        if (is_lookup_shard_file_name(name)) shard_names.push_back(name);
    }
    if (run_dir_names != nullptr) *run_dir_names = std::move(*names);

    TableStorageHandles storage;
    storage.table_dir = context.table_dir;
    storage.runs_dir = std::make_shared<const DurableDir>(std::move(*runs_dir));
    storage.index_dir = std::move(*index_dir);
    storage.database_key = context.database_key;
    storage.table_log_key = std::move(keys.table_log_key);
    storage.column_keys = derive_column_keys(database_key, *schema);
    storage.manifest_flushed_epoch->record(manifest->flushed_epoch);

    TableEngine table =
        make_table_engine(manifest->table_id, context.name.value_or(""), std::move(*schema));
    adopt_manifest(table, *manifest);
    table.mutable_files(table_internal).next_run_id = *next_run_id;
    const std::shared_ptr<const TableIndexMaintenance> maintenance =
        context.services && context.services->indexes ? context.services->indexes : primary_key_index_maintenance();
    attach_table_context(table, std::move(context), std::move(storage));
    table.mutable_staging(table_internal).epoch_state->raise_to(manifest->current_epoch);
    // Persisted results are loaded for the visible epoch just raised.
    attach_table_result_cache(table, table.mutable_files(table_internal).storage->table_dir, std::move(keys.result_cache_key), table.table_id(),
                              table.schema().schema_id, table.mutable_staging(table_internal).epoch_state->visible_epoch(),
                              ResultCacheStart::AtFirstStore, std::move(read.result_cache_dir));

    // The shards and the global index file of a large table: a read the
    // open's planning already made is decoded on this thread when taken
    // (a thread per open waited longer to be scheduled than the work takes);
    // one it did not make is read beside the runs (mount_read_launch).
    if (validated_runs) table.mutable_services(table_internal).validated_runs = std::move(validated_runs);
    RunLookupLoad run_lookup = start_run_lookup_load(table, prefetch, std::move(shard_names));
    GlobalIndexReading global_index = start_global_index_read(table, *manifest, prefetch, index_dir_swept);
    if (planned) adopt_planned_runs(table, std::move(planned->runs));
    refresh_open_runs(table);
    // A trusted global index file stands for the rebuild.
    auto adopted = adopt_trusted_global_index(table, *manifest, std::move(global_index));
    if (!adopted) return fail(std::move(adopted.error()));
    if (*adopted) {
        table.mutable_changes(table_internal).indexes_ready = true;
    } else if (auto indexed = rebuild_indexes(table, *maintenance); !indexed) {
        return fail(std::move(indexed.error()));
    }
    if (schema_ahead) {
        if (auto repaired = repair_manifest(table, manifest->current_epoch); !repaired) {
            return fail(std::move(repaired.error()));
        }
    }
    attach_run_lookup(table, std::move(run_lookup));
    return table;
}

void refresh_open_runs(TableEngine& table) {
    const RunSchema schema = run_schema_of(table.schema());
    auto opened = std::make_shared<OpenedRuns>();
    for (const RunRef& ref : table.mutable_files(table_internal).run_refs) {
        if (auto kept = table.mutable_services(table_internal).opened_runs ? table.mutable_services(table_internal).opened_runs->find(ref.run_id, schema) : nullptr) {
            opened->adopt(ref.run_id, std::move(kept));
            continue;
        }
        auto run = open_table_run(table, ref.run_id);
        if (!run) continue;
        (void)opened->keep(ref.run_id, std::make_shared<const SortedRun>(std::move(*run)), table.mutable_files(table_internal).run_refs);
    }
    table.mutable_services(table_internal).opened_runs = std::move(opened);
}

namespace {

uint64_t current_run_set_fingerprint(const TableEngine& table) {
    std::vector<RunId> runs;
    runs.reserve(table.files().run_refs.size());
    for (const RunRef& ref : table.files().run_refs) runs.push_back(ref.run_id);
    return run_set_fingerprint(runs, table.schema().schema_id, table.files().global_index_epoch);
}

// Reads the shards written for the table's run set as it stands, through
// the table's own handle on `_runs` (shared: the load's calls are all
// relative to it), on a thread when the runs' rows call for one; or the load
// `prefetch` started for the same run set. `runs_listing`: the shard names
// the mount listed in that `_runs` just before; under the root's lease
// nothing writes a shard there in between, so it is not listed again.
RunLookupLoad start_run_lookup_load(const TableEngine& table, MountPrefetch* prefetch,
                                    std::vector<std::string> runs_listing) {
    const uint64_t fingerprint = current_run_set_fingerprint(table);
    if (prefetch) {
        if (auto load = prefetch->take_shards(table.table_id(), fingerprint)) return {fingerprint, std::move(*load)};
    }
    using HeldRuns = DurableResult<std::shared_ptr<const DurableDir>>;
    const TableStorageHandles* storage = table.files().storage.get();
    HeldRuns runs = storage && storage->runs_dir ? HeldRuns(storage->runs_dir)
                                                 : table_runs_directory(table).map([](DurableDir dir) {
                                                       return std::make_shared<const DurableDir>(std::move(dir));
                                                   });
    uint64_t rows = 0;
    for (const RunRef& ref : table.files().run_refs) rows = saturating_add_u64(rows, ref.row_count);
    return {fingerprint, std::async(mount_read_launch(rows), [fingerprint, runs = std::move(runs),
                                                              listing = std::move(runs_listing)]() mutable {
                return runs.and_then([&](const std::shared_ptr<const DurableDir>& dir) {
                    return RunLookupDirectory::load_shards(*dir, std::move(listing), fingerprint);
                });
            })};
}

// Attaches the run-lookup directory written for the table's current run
// set; when there is none (absent, stale or unreadable) the table keeps none
// and its row lookups probe the runs. A load started for another run set
// (the manifest was repaired meanwhile) is waited for and read again.
void attach_run_lookup(TableEngine& table, RunLookupLoad load) {
    auto directory = load.directory.get();
    const uint64_t fingerprint = current_run_set_fingerprint(table);
    if (fingerprint != load.fingerprint) {
        directory = table_runs_directory(table).and_then(
            [&](const DurableDir& runs) { return RunLookupDirectory::load_shards(runs, fingerprint); });
    }
    if (!directory) {
        table.mutable_files(table_internal).run_lookup = {nullptr, fingerprint, false};
        table.mutable_services(table_internal).row_lookup_counters->add_directory_fallback();
        return;
    }
    table.mutable_files(table_internal).run_lookup = {std::make_shared<const RunLookupDirectory>(std::move(*directory)), fingerprint, true};
}

}  // namespace

}  // namespace rerazuder::core
