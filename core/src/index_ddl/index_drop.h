#pragma once

// DROP INDEX: synchronous, in the DDL frame for a table definition (the
// "schema" barrier, the metadata mutex, the principal refreshed and `ddl`
// checked again), a dry run of RemoveIndex, then the drop publication.

#include <cstdint>
#include <string>

#include "core/src/database/database.h"
#include "core/src/error.h"

namespace rerazuder::core {

// NotFound "table {} not found", "table {} not mounted", "index {} does not
// exist on {}"; the fault point "index.publish.before"; a failure past the
// commit point is DurableCommit with the epoch. Returns the epoch.
Result<std::uint64_t> drop_index(const Database& database, const std::string& table, const std::string& index);

}  // namespace rerazuder::core
