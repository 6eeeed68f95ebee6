#pragma once

// A catalog a commit carries: the envelope bytes of its CatalogSnapshot
// record, and, once the commit is durable, its installation as the
// database's catalog. Shared by catalog changes and by the transaction
// commits that carry materialized-view entries.

#include <cstdint>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/database/database.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The envelope bytes a CatalogSnapshot record carries.
Result<std::vector<std::uint8_t>> catalog_snapshot_bytes(const Catalog& catalog);

// Writes CATALOG and, whatever that gave, installs `catalog` as the current
// one, records its security version as published and refreshes the session
// principal from it (a principal whose user incarnation is gone is dropped).
// Returns the file write's result.
Result<void> persist_catalog(const Database& database, Catalog catalog);

}  // namespace rerazuder::core
