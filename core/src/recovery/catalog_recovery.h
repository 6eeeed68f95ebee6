#pragma once

// Bringing the catalog loaded from CATALOG up to date with the catalog
// changes that committed transactions wrote to the log. CATALOG is rewritten
// after the log, so after a crash it can lag behind; only records of
// transactions with a TxnCommit count, and each is applied only when the
// working catalog does not already show its effect. A record whose commit
// epoch is at or below the loaded catalog's `db_epoch` is already in the
// catalog (every save stamps the newest epoch it holds) and is not applied
// again, so recovering twice over the same log changes nothing.

#include <cstdint>
#include <span>
#include <string>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/recovery/table_storage_reconciliation.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

enum class CatalogRecoveryMode {
    // The open front ends: replay and check; nothing is written.
    Check,
    // The full open: also repairs table storage, writes recovered TTL
    // policies into the manifests and saves the recovered catalog.
    Repair,
};

struct CatalogRecoveryInput {
    // The pinned database root; every path is opened beneath it.
    const DurableDir& root;
    // The key sealing CATALOG and the manifests; none when unencrypted.
    const CatalogKey* metadata_key = nullptr;
    CatalogRecoveryMode mode = CatalogRecoveryMode::Check;
    // Directories of tables the caller already holds open; none from the
    // front ends.
    const OpenTableDirs* open_table_dirs = nullptr;
    // Every record log recovery returned, in log order.
    std::span<const WalRecord> records;
    // Validates the catalog's triggers, procedures and external tables.
    const CatalogRecordChecks& checks = unavailable_record_checks();
    // When given, set on success to whether the repair mode writes (or, in
    // check mode, would write) anything: a table's storage, a recovered TTL
    // policy or the catalog the log changed. When it does not, a repair over
    // the same root and records is the check again.
    bool* writes_due = nullptr;
    // When given, receives the manifests of the tables whose storage the
    // check found current.
    TableManifests* found_manifests = nullptr;
    // When given, receives the directories the check opened of those tables.
    OpenTableDirs* found_dirs = nullptr;
};

// Both modes are called on the catalog as loaded from CATALOG (the repair
// pass needs to see which tables replay creates). On success `catalog` holds
// the recovered catalog; on failure it is
// unchanged and CATALOG was not saved (in repair mode some table files may
// already be repaired, each replaced whole).
Result<void> recover_catalog(Catalog& catalog, const CatalogRecoveryInput& input);
// The same on a catalog the caller gives up, with no copy kept for a
// failure: the recovered catalog, or the refusal recover_catalog reports.
Result<Catalog> recovered_catalog(Catalog catalog, const CatalogRecoveryInput& input);

}  // namespace rerazuder::core
