#pragma once

// The first table-recovery pass of an open, before any table is mounted:
// every live table's stored state (manifest, global index file, run files)
// against the recovered catalog, then every committed record of the shared
// log against the tables it names. Read-only; the first inconsistency fails
// the open before anything is written.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/src/catalog/table_entry.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/recovery/table_storage_reconciliation.h"
#include "core/src/recovery/table_recovery_services.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// `entries`: the recovered catalog's tables, in catalog order. `new_tables`:
// tables the stored catalog lacks (their manifest may not exist yet).
// `changed_schemas`: tables whose schema the log changed (their manifest's
// schema id may lag). `records`: the whole log in order, committed or not.
// `manifests`, when given: on entry the manifests of tables the storage check
// read and found current, taken instead of reading them again; on return the
// manifests the plans were drawn from. `table_dirs`, when given: on entry
// the directories `tables/<id>` the storage check opened, taken instead of
// opening them again; on return the directory of every live table that has
// one (a missing one, or a missing `tables`, is left out).
Result<void> plan_table_recovery(const DurableDir& root, std::span<const CatalogEntry> entries,
                                 const std::unordered_set<uint64_t>& new_tables,
                                 const std::unordered_set<uint64_t>& changed_schemas,
                                 std::optional<KeyView> metadata_key, std::optional<KeyView> database_key,
                                 std::span<const WalRecord> records, const TableRecoveryServices& services,
                                 TableManifests* manifests = nullptr, OpenTableDirs* table_dirs = nullptr);

}  // namespace rerazuder::core
