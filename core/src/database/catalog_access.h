#pragma once

// What callers outside the engine read of the catalog: copies taken under
// the catalog's read lock and handed over after it is released, so no caller
// holds the lock or a reference into the live catalog. None of the accessors
// fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/database/database.h"
#include "core/src/database/trigger_config.h"
#include "core/src/error.h"
#include "core/src/routines/stored_trigger.h"

namespace rerazuder::core {

// The names of the live tables, in catalog order (tables being built and
// dropped ones are left out).
std::vector<std::string> catalog_entry_names(const Database& database);
std::vector<ExternalTableEntry> external_tables(const Database& database);
Catalog catalog_snapshot(const Database& database);
SecurityCatalog security_catalog(const Database& database);
// The security catalog and its version, read together.
struct VersionedSecurityCatalog {
    SecurityCatalog security;
    std::uint64_t version = 0;
};
VersionedSecurityCatalog versioned_security_catalog(const Database& database);
// Lookups by exact name (byte for byte), the first match in catalog order.
std::optional<ExternalTableEntry> external_table_by_name(const Database& database, std::string_view name);
std::optional<MaterializedViewEntry> materialized_view_by_name(const Database& database, std::string_view name);
std::optional<StoredTrigger> trigger_by_name(const Database& database, std::string_view name);
bool require_auth(const Database& database);
std::vector<RoleEntry> roles(const Database& database);
std::vector<UserEntry> users(const Database& database);
std::vector<StoredTrigger> triggers(const Database& database);

// The stored value of a persistent SQL setting ("user_version" or
// "application_id", exactly so spelt); InvalidArgument "unsupported
// persistent SQL pragma {}" for any other name.
Result<std::optional<std::int64_t>> persistent_pragma(const Database& database, std::string_view name);

TriggerConfig trigger_config(const Database& database);
void set_recursive_triggers(const Database& database, bool recursive);
// All three fields at once. InvalidArgument "trigger max_depth must be
// greater than 0" for a depth of 0, leaving the policy as it was.
Result<void> set_trigger_config(const Database& database, const TriggerConfig& config);

// A catalog a commit carries: the envelope bytes of its CatalogSnapshot
// record, and, once the commit is durable, its installation as the
// database's catalog. Shared by catalog changes and by the transaction
// commits that carry materialized-view entries.

// The envelope bytes a CatalogSnapshot record carries.
Result<std::vector<std::uint8_t>> catalog_snapshot_bytes(const Catalog& catalog);

// Writes CATALOG and, whatever that gave, installs `catalog` as the current
// one, records its security version as published and refreshes the session
// principal from it (a principal whose user incarnation is gone is dropped).
// Returns the file write's result.
Result<void> persist_catalog(const Database& database, Catalog catalog);
// The same with the file's text taken from `envelope`, the bytes
// catalog_snapshot_bytes gave for `catalog`.
Result<void> persist_catalog(const Database& database, Catalog catalog, std::span<const std::uint8_t> envelope);

// Failures the database object relabels so that callers see a kind they can
// act on.

// Applied to the errors of checking a trigger's program against the
// catalog: NotFound, InvalidArgument and Conflict become TriggerValidation
// with the same text; every other error passes unchanged.
Error as_trigger_validation_error(Error error);

// Conflict "security catalog version space is exhausted": a change that
// would raise the security version past its largest value is refused, never
// wrapped.
Error security_version_exhausted();

}  // namespace rerazuder::core
