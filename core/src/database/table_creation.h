#pragma once

// Creating a table: the CreateTable command recorded on a copy of the
// catalog, the table's storage laid out under tables/{id} and its engine
// built, then the change logged (the CreateTable record, the catalog
// snapshot and the commit markers), synced, the engine mounted, the catalog
// saved and installed and the epoch published, all in the DDL frame of a
// table definition.

#include <cstdint>
#include <string>

#include "core/src/catalog/table_entry.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// Returns the new table's id. Refusals, before anything is written:
// the permission check (`ddl`); InvalidArgument "table {} already exists or
// is being built" when a live table has the name or a building table intends
// it; InvalidArgument "cannot create a dropped table"; the command's
// validation (schema checks included); Io when the table directory cannot be
// made; the storage creation's errors; Other "schema json: {}". A refusal
// after the table directory was made removes it, so a later creation that
// takes the same id starts from an empty directory. Past the log append the
// frame's outcomes hold (CommitOutcomeUnknown, DurableCommit, poisoning).
// A building table is not available yet: Other "creating a building table is
// not available".
Result<std::uint64_t> create_table(const Database& database, std::string name, TableState state, Schema schema);

}  // namespace rerazuder::core
