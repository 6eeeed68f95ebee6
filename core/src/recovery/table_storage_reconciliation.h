#pragma once

// The table directories against the recovered catalog: every table that is
// not dropped has `tables/<id>` with a manifest of its own id and schema id
// and a `schema.json` equal to its catalog schema. Tables that log replay created
// may lack any of it; those and the stale ones make the repair list, which
// the repair step (re)writes. Recovered TTL policies go into the manifests.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/manifest/manifest.h"

namespace rerazuder::core {

// Table directories the full open already holds, by table id.
using OpenTableDirs = std::map<uint64_t, DurableDir>;

// The newest logged TTL change of a table: a policy or its removal, and the
// commit epoch that logged it.
struct RecoveredTtl {
    std::optional<TtlPolicy> policy{};
    uint64_t epoch = 0;
};
using RecoveredTtlPolicies = std::map<uint64_t, RecoveredTtl>;

// Tables' manifests as a step of the open read them, by table id.
using TableManifests = std::unordered_map<uint64_t, Manifest>;

struct TableStorageScope {
    const DurableDir& root;
    std::optional<KeyView> metadata_key{};
    const OpenTableDirs* open_table_dirs = nullptr;
    // When given, the check adds the manifest of every table it finds current.
    TableManifests* found_manifests = nullptr;
    // When given, the check adds the directory of every table it finds
    // current that it opened itself (one in open_table_dirs stays there).
    OpenTableDirs* found_dirs = nullptr;
};

// Reads only. The ids whose storage must be (re)written, ascending, once
// each. NotFound "catalog table {} storage is missing" / "TTL recovery table
// {} storage is missing" for a table replay did not create; Conflict
// "catalog table {} storage identity mismatch"; ResourceLimitExceeded
// "recovered schema bytes"; Schema "decode recovered schema: {}"; Io; the
// manifest reader's errors.
Result<std::vector<uint64_t>> check_table_storage(const TableStorageScope& scope, const Catalog& catalog,
                                                  const std::set<uint64_t>& replay_created,
                                                  const RecoveredTtlPolicies& ttl_policies);

// For each listed id: the directory (created when missing) with `_wal`,
// `_runs`, the catalog's `schema.json`, and a manifest carrying the
// catalog's schema id (a new empty one when there is none). CorruptWal
// {id, "recovery storage plan lost its catalog table"}; Conflict "recovered
// table directory id mismatch: expected {}, found {}"; Io; the manifest's
// and the schema writer's errors.
Result<void> repair_table_storage(const TableStorageScope& scope, const Catalog& catalog,
                                  const std::vector<uint64_t>& repair_list);

// Each recovered policy of a table that is not dropped goes into its
// manifest, with the catalog's schema id, unless the manifest holds it
// already. Io (a missing directory or manifest included) and the manifest's
// errors.
Result<void> write_recovered_ttl_policies(const TableStorageScope& scope, const Catalog& catalog,
                                          const RecoveredTtlPolicies& ttl_policies);

}  // namespace rerazuder::core
