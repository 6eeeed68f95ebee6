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
// A building table (state Building) is refused with InvalidArgument "table
// {} changed or is already being built" (its final name) when a live table
// has that name, or, for a rebuild, when the live table of that name is not
// the one it replaces, or when another building table is heading for it;
// InvalidArgument "building table {} already exists" when a building table
// has the name; InvalidArgument "table id space exhausted"; the checks every
// new table's schema passes. It is added without a catalog command: the
// command log and catalog version stay as they are.
Result<std::uint64_t> create_table(const Database& database, std::string name, TableState state, Schema schema);

}  // namespace rerazuder::core
