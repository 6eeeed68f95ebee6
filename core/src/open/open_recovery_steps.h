#pragma once

// The recovery steps the full open runs over an existing root, each over the
// component that owns it: catalog recovery from the log, the history
// retention read at open, table recovery planning, and the mount of the live
// tables. Where a component is not available yet its step refuses the roots
// that need it with a clear error and passes the roots that do not (a log
// without catalog records, a catalog without live tables, a log without
// table writes).

#include <cstdint>
#include <span>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/database/database_core.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// Check replays into the catalog without writing anything; Repair may
// rewrite what the log proves.
enum class CatalogRecoveryMode { Check, Repair };

// `catalog` with the committed catalog changes of `records` applied.
Result<Catalog> recover_catalog_at_open(const DurableDir& root, Catalog catalog, const CatalogKey* key,
                                        std::span<const WalRecord> records, CatalogRecoveryMode mode);

struct HistoryRetentionWindow {
    std::uint64_t retention = 0;
    std::uint64_t start = 0;
};

// _meta/history_retention; without the file {0, db_epoch}.
Result<HistoryRetentionWindow> read_history_retention_at_open(const DurableDir& root, std::uint64_t db_epoch);

// Checks every table against the log before anything is written.
Result<void> plan_tables_at_open(const DurableDir& root, const Catalog& catalog, std::span<const WalRecord> records);

// Mounts every live table of `catalog` into the core.
Result<void> mount_tables_at_open(DatabaseCore& core, const Catalog& catalog);

}  // namespace rerazuder::core
