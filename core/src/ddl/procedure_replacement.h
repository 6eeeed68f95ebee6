#pragma once

// Storing a stored procedure under its name whether or not one of that name
// exists (the Database method and CREATE OR REPLACE PROCEDURE), and the check
// of a procedure against the catalog it is about to enter, which creation
// shares. A replacement raises the version by one, keeps the creation epoch,
// stamps the update epoch with its commit epoch and computes the checksum
// again over the engine writer's compact text, whatever the caller gave;
// even an identical body takes a new version. A procedure that fails its
// checks is refused before any epoch is reserved.

#include <cstdint>

#include "core/src/catalog/catalog.h"
#include "core/src/database/database.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/error.h"
#include "core/src/routines/stored_procedure.h"

namespace rerazuder::core {

// Every step but SqlQuery names a live table ("procedure {} references
// unknown table {}"); per kind: a NativeQuery's Pk condition needs a primary
// key ("procedure condition Pk references a table without a primary key"),
// its other conditions' and its projection's column ids exist ("unknown
// column id {}"); a Put's and an Upsert's cells (then update_cells) name
// existing columns; a DeleteByPk's table has a primary key ("procedure {}
// references DeleteByPk on table {} without a primary key"). InvalidArgument.
Result<void> validate_procedure_against_catalog(const Catalog& catalog, const StoredProcedure& procedure);
// The same under the catalog's read lock, held for the whole check.
Result<void> validate_procedure_against_catalog(const Database& database, const StoredProcedure& procedure);

// In the DDL frame (`ddl` checked before and after the locks): the checks by
// itself and against the catalog, a dry run of the command, then the epoch;
// the stored form is the prepared replacement, or for a new name the given
// procedure with both epochs at the commit epoch and its checksum computed.
// `pre_commit_check` runs just before the first log record. Returns the
// stored form as published.
Result<StoredProcedure> replace_procedure(const Database& database, StoredProcedure procedure,
                                          const DurableWriteHook& pre_commit_check = {});

}  // namespace rerazuder::core
