#pragma once

// The recovery steps the full open runs, each over the component that owns
// it: catalog recovery from the log, the history retention read at open,
// table recovery planning, and the mount of the live tables. Where a
// component is not available yet its step refuses the roots that need it
// with a clear error and passes the roots that do not (a log without table
// writes).

#include <cstdint>
#include <span>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/database/database_core.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/open/open_full.h"
#include "core/src/recovery/catalog_recovery.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// `catalog` with the committed catalog changes of `records` applied. Check
// writes nothing; Repair also repairs the storage of the tables in
// `table_dirs` (and those replay created) and saves the catalog.
Result<Catalog> recover_catalog_at_open(const DurableDir& root, Catalog catalog, const CatalogKey* key,
                                        std::span<const WalRecord> records, CatalogRecoveryMode mode,
                                        const OpenTableDirs* table_dirs = nullptr);

// The directory `tables/<id>` of every live table of `catalog`, in catalog
// order; a missing one is left out, any other failure is Io.
Result<OpenTableDirs> open_live_table_dirs(const DurableDir& root, const Catalog& catalog);

struct HistoryRetentionWindow {
    std::uint64_t retention = 0;
    std::uint64_t start = 0;
};

// _meta/history_retention; without the file {0, db_epoch}.
Result<HistoryRetentionWindow> read_history_retention_at_open(const DurableDir& root, std::uint64_t db_epoch);

// Checks every table against the log before anything is written.
Result<void> plan_tables_at_open(const DurableDir& root, const Catalog& catalog, std::span<const WalRecord> records);

// Mounts every live table of `catalog` into the core, each over its
// directory from `table_dirs` or, when not there, opened now (Io when it
// cannot be). The tables commit through the core's services, read-only on a
// replica.
Result<void> mount_tables_at_open(DatabaseCore& core, const Catalog& catalog, OpenTableDirs table_dirs,
                                  const RootKeyCell& root_key);

}  // namespace rerazuder::core
