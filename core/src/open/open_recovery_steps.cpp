/*
 * Applies the log's catalog changes to the catalog, then turns its live entries into mounted table
 * engines. The mount makes three passes: one on the calling thread gathers a context and the
 * already read files per table, a fan-out loads the tables, and a last loop in order mounts the
 * results. One position means the same table in all the vectors, so a load shares no element with
 * another.
 */
#include "core/src/open/open_recovery_steps.h"

#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/external_table_record.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/table_fan_out.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_open_context.h"
#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

Result<Catalog> recover_catalog_at_open(const DurableDir& root, Catalog catalog, const CatalogKey* key,
                                        std::span<const WalRecord> records, CatalogRecoveryMode mode,
                                        const OpenTableDirs* table_dirs, bool* writes_due,
                                        TableManifests* found_manifests, OpenTableDirs* found_dirs) {
    const CatalogRecoveryInput input{root,       key,       mode, table_dirs, records, engine_record_checks(),
                                     writes_due, found_manifests, found_dirs};
    return recovered_catalog(std::move(catalog), input);
}

Result<void> mount_tables_at_open(DatabaseCore& core, const Catalog& catalog, OpenTableDirs table_dirs,
                                  const RootKeyCell& root_key,
                                  const std::shared_ptr<const DefaultTableAuthChecker>& auth_checker,
                                  const std::shared_ptr<ValidatedRuns>& validated_runs, MountPrefetch* prefetch,
                                  TableFilesFound* found) {
    // Each live table's context, in catalog order, built here on one thread.
    std::vector<std::uint64_t> table_ids;
    std::vector<TableOpenContext> contexts;
    std::vector<TableFilesRead> files_read;
    for (const CatalogEntry& entry : catalog.tables) {
        // Skipped entries take no slot, so positions here are not those in `catalog.tables`: with
        // live, dropped, live, the third entry gets index 1.
        if (!entry.is_live()) continue;
        DurableDir dir;
        if (auto held = table_dirs.find(entry.table_id); held != table_dirs.end()) {
            dir = std::move(held->second);
            // The handle was moved out, so its entry goes too; no later lookup can find an emptied
            // directory.
            table_dirs.erase(held);
        } else {
            auto opened = open_durable_dir(core.root(), table_dir_rel(entry.table_id));
            if (!opened) return fail(Error::io(std::move(opened.error())));
            dir = std::move(*opened);
        }
        TableOpenContext context;
        context.name = entry.name;
        context.visibility = core.visibility();
        context.table_dir = std::make_shared<const DurableDir>(std::move(dir));
        context.database_key = root_key;
        context.services = core.table_commit_services();
        context.read_only = core.read_only_replica();
        context.page_caches = table_page_caches(core, entry.table_id);
        context.auth_checker = auth_checker;
        TableFilesRead read;
        if (found != nullptr) {
            if (auto planned = found->manifests.find(entry.table_id); planned != found->manifests.end()) {
                // Moves the manifest out of `found`, which is left holding an emptied entry for
                // this table.
                read.manifest = std::move(planned->second);
            }
            if (found->schema_files_current) read.schema = entry.schema;
            if (found->swept != nullptr) {
                // Needs `context.table_dir` set above, and must run before `context` is moved into
                // the vector.
                read.index_dir = found->swept->take(*context.table_dir, kGlobalIndexDirName);
                read.result_cache_dir = found->swept->take(*context.table_dir, kResultCacheDirName);
            }
        }
        table_ids.push_back(entry.table_id);
        contexts.push_back(std::move(context));
        files_read.push_back(std::move(read));
    }
    // Each table's listing is its own: written on its thread.
    std::vector<std::vector<std::string>> run_dir_names(contexts.size());
    // Loading consumes `contexts[i]` and `files_read[i]`, which is why the ids needed afterwards
    // are kept apart in `table_ids`. `run_dir_names` has its full size before the fan-out and must
    // not grow during it, since each load holds a pointer to its element.
    auto loaded = fan_out_tables(contexts.size(), [&](std::size_t i) {
        return load_table_dir(std::move(contexts[i]), validated_runs, prefetch, std::move(files_read[i]),
                              &run_dir_names[i]);
    });
    // Mounted in catalog order; the first table in that order that failed
    // is the one reported.
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // By now every table has been through the fan-out, but a failure stops the mounting: if
        // the second of three failed, the first stays mounted in `core`, the second's error is
        // returned and the third is dropped with `loaded`.
        if (!*loaded[i]) return fail(std::move(loaded[i]->error()));
        core.mounted_tables().mount(table_ids[i], share_table_engine(std::move(**loaded[i])));
        if (found != nullptr) found->run_dir_names.insert_or_assign(table_ids[i], std::move(run_dir_names[i]));
    }
    return {};
}

}  // namespace rerazuder::core
