#pragma once

// Two steps of the opening of a root over the components that own them:
// catalog recovery from the log (run by the front ends in check mode and by
// the full open in repair mode) and the mount of the live tables.

#include <span>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/database/database_core.h"
#include "core/src/database/table_auth_checker.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/swept_dirs.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/table/mount_prefetch.h"
#include "core/src/error.h"
#include "core/src/open/open_full.h"
#include "core/src/recovery/catalog_recovery.h"
#include "core/src/recovery/table_recovery_planning.h"
#include "core/src/recovery/unpublished_runs.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// `catalog` with the committed catalog changes of `records` applied. Check
// writes nothing; Repair also repairs the storage of the tables in
// `table_dirs` (and those replay created) and saves the catalog.
// `writes_due`, `found_manifests`, `found_dirs`: as CatalogRecoveryInput's.
Result<Catalog> recover_catalog_at_open(const DurableDir& root, Catalog catalog, const CatalogKey* key,
                                        std::span<const WalRecord> records, CatalogRecoveryMode mode,
                                        const OpenTableDirs* table_dirs = nullptr, bool* writes_due = nullptr,
                                        TableManifests* found_manifests = nullptr,
                                        OpenTableDirs* found_dirs = nullptr);

// What this open already read of the live tables' files and found current:
// the manifests the planning read, and whether the check found every schema
// file holding its catalog entry's schema (so that none was repaired since).
// The mount adds what each table's `_runs` held when it listed it.
// `swept`: the tables' `_idx` and `_rcache` as the open's sweep opened and
// listed them, when nothing could have changed them since; the mount takes
// them in place of opening and listing them again.
struct TableFilesFound {
    TableManifests manifests;
    bool schema_files_current = false;
    RunDirNames run_dir_names;
    SweptDirs* swept = nullptr;
};

// Mounts every live table of `catalog` into the core, each over its
// directory from `table_dirs` or, when not there, opened now (Io when it
// cannot be). The tables commit through the core's services, read-only on a
// replica. `validated_runs`: the runs this open's planning verified, which
// the tables keep as theirs. `prefetch`: the side files the planning read
// ahead (table_mount.h). `found`: what the mount need not read again.
Result<void> mount_tables_at_open(DatabaseCore& core, const Catalog& catalog, OpenTableDirs table_dirs,
                                  const RootKeyCell& root_key,
                                  const std::shared_ptr<const DefaultTableAuthChecker>& auth_checker,
                                  const std::shared_ptr<ValidatedRuns>& validated_runs,
                                  MountPrefetch* prefetch = nullptr, TableFilesFound* found = nullptr);

}  // namespace rerazuder::core
