#pragma once

// The full open: the one routine that turns a reserved, locked database root
// into a running Database. The front ends (open_front_ends.h) prepare its
// inputs. Every check that can refuse an existing root runs before the first
// file of the root is written; on any failure everything built so far is
// released, the lease included, so the root can be opened again at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/database/database.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/lease/open_lease.h"
#include "core/src/open/open_sweep.h"
#include "core/src/recovery/table_storage_reconciliation.h"
#include "core/src/security/principal.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// The database key of an encrypted database, shared and immutable.
using RootKeyCell = std::shared_ptr<const SecretKey>;

// The memory governor's budget and the spill area's, as every caller passes
// them.
inline constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kDefaultSpillBudget = std::uint64_t{4} << 30;

// A file under _meta whose presence makes the root a read-only replica.
inline constexpr std::string_view kReplicaMarkerPath = "_meta/replica";
// Pins of a backup that did not finish; an open removes them.
inline constexpr std::string_view kBackupPinsPath = "_meta/backup-pins";

struct OpenFullInputs {
    // The canonical root path, kept by the database.
    std::string root_path;
    // On open the catalog as the check-mode catalog recovery left it; on
    // create the fresh catalog just written.
    Catalog catalog;
    RootKeyCell root_key;
    std::optional<CatalogKey> metadata_key;
    // True for an existing root, false for a creation.
    bool existing = false;
    // On open: the catalog exactly as CATALOG held it, before the log was
    // replayed into it.
    std::optional<Catalog> stored_catalog;
    // On open: the log's committed records, in log order, with the layout
    // planning read them from.
    std::optional<PlannedLog> log;
    // On open: whether the check-mode catalog recovery that made `catalog`
    // found table storage, a TTL policy or the catalog itself to write.
    // When it did not, the repair would write nothing and find what the
    // check found (the lease kept the root as it was), so it is not run
    // again, and the tables' storage stands as the check read it.
    bool catalog_repair_due = true;
    // On open: the manifests of the tables the check found current, and
    // their directories as it opened them.
    TableManifests checked_manifests;
    OpenTableDirs checked_table_dirs;
    // Absent for the plain fronts.
    std::optional<Principal> principal;
    // The reserved, locked root; absent counts as a root never pinned.
    std::optional<OpenLease> lease;
    std::uint64_t memory_budget = kDefaultMemoryBudget;
    std::uint64_t spill_budget = kDefaultSpillBudget;
    // None on open: follow what the root holds.
    std::optional<StorageMode> requested_mode;
    // The sweep's walk of the tree when the front end started it; else the
    // full open starts its own.
    std::unique_ptr<OpenSweep> sweep;
    // On create: what the creation lays out under the root before its log
    // (CATALOG and the first tables), run while the creation's flushes are
    // put off, so that they are flushed together as the first head is
    // published.
    std::function<Result<void>(const DurableDir& root)> lay_out_creation;
};

Result<std::shared_ptr<Database>> open_full(OpenFullInputs inputs);

// The pinned root of `lease`, or Other "database root descriptor was not
// pinned".
Result<std::shared_ptr<const DurableDir>> pinned_root_of(const OpenLease* lease);

// The subkeys of the database key, each for one purpose.
CatalogKey derive_metadata_key(const SecretKey& root_key);
SecretKey derive_spilled_log_key(const SecretKey& root_key);

}  // namespace rerazuder::core
