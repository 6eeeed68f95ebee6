#pragma once

// The catalog's counters (table ids, user ids, the security version, the
// catalog version) are unsigned 64-bit and never hand out 2^64 - 1: running
// into it is an error with a fixed message, never a wrap-around.

#include <cstdint>

#include "core/src/catalog/catalog.h"
#include "core/src/error.h"

namespace rerazuder::core {

// InvalidArgument "table id space exhausted" for the largest id, whose
// successor `next_table_id` could not hold.
Result<void> check_table_id_available(uint64_t table_id);

// Full "table id namespace exhausted": the largest table id is in use, so
// `next_table_id` cannot move past it.
Error table_id_namespace_exhausted();

// Full "user-id namespace exhausted" for the largest id.
Result<void> check_user_id_available(uint64_t user_id);

// Adds one, or Conflict "security catalog version space is exhausted".
Result<void> raise_security_version(Catalog& catalog);

// The version the next command record is issued under: one above
// `catalog_version`, or Full "catalog version space exhausted" when that
// would be the largest value (so a version is never issued twice).
Result<uint64_t> next_catalog_version(const Catalog& catalog);

}  // namespace rerazuder::core
