#pragma once

// Loading an existing table directory at open (before the database mounts
// the result, database/table_lookup.h): its manifest, schema, runs and
// run-lookup directory become the table's engine state. The log is not
// replayed here; the open applies its committed row writes afterwards.

#include <optional>
#include <string>
#include <vector>

#include "core/src/durable_file/swept_dirs.h"
#include "core/src/error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/mount_prefetch.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_open_context.h"

namespace rerazuder::core {

// What the open already read of a table's files and found current, taken by
// the mount in place of reading the file again: the manifest, the schema
// the schema file holds, and `_idx` and `_rcache` as the open's sweep opened
// and listed them.
struct TableFilesRead {
    std::optional<Manifest> manifest;
    std::optional<Schema> schema;
    std::optional<SweptDir> index_dir;
    std::optional<SweptDir> result_cache_dir;
};

// The table in `context.table_dir`. Required: `_mf`, `schema.json` and
// `_runs` (Io when one cannot be opened); `_idx` is optional. The directory's
// handle and those of `_runs` and `_idx`, opened here once, are what every
// later file of the table is reached through. The database's commit epochs are raised to the manifest's. The
// secondary indexes come from the table's global index file when it is
// trusted, else they are rebuilt from the runs through the services' index
// maintenance; a schema newer than the
// manifest makes the mount recount the visible rows and rewrite the
// manifest. A run that cannot be opened is left out of the open runs.
// `validated_runs`: the runs verified in full before in this open (none: a
// set of the table's own), which the table keeps as its own, so that a run
// is not read in full again.
// `prefetch`: the side files this open's planning read ahead, taken where
// they are what the mount would read (mount_prefetch.h).
// `read`: what of `_mf` and `schema.json` need not be read again.
// `run_dir_names`: set to the names `_runs` held when the mount listed it.
Result<TableEngine> load_table_dir(TableOpenContext context,
                                   std::shared_ptr<ValidatedRuns> validated_runs = nullptr,
                                   MountPrefetch* prefetch = nullptr, TableFilesRead read = {},
                                   std::vector<std::string>* run_dir_names = nullptr);

// The table's read view: a new set of open runs holding every run of the
// run list, swapped in whole for the old set, so copies of the state still
// reading the old runs keep theirs and no reader of either evicts the
// other's. A run the old set holds for the current schema is shared, with
// what it decoded; the others are opened now. A run that fails to open is
// left out (a read opens it and reports why).
void refresh_open_runs(TableEngine& table);

}  // namespace rerazuder::core
