#pragma once

// Publication of an index change: the one step that makes a built index (or
// a drop) real. Under the DDL locks and the table's lock the command is
// recorded on a copy of the catalog, the copy and the commit markers are
// logged and synced (the commit point), the table engine installs the new
// schema (with the built index), CATALOG is saved, the catalog swapped and
// the epoch published. Past the commit point every failure poisons the
// database and is DurableCommit, and the epoch is never left unpublished.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/database/database.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/index_ddl/index_build_work.h"

namespace rerazuder::core {

// A cursor on the table at its current epoch kept in the work (pinned, runs
// held), the build registered on the table at the first one.
Result<void> pin_build_snapshot(const Database& database, IndexBuildWork& work, IndexBuildState& state);

// Brings the hidden index up to date: a cursor on the table at its current
// epoch (pinned, runs held), the rows visible there merged into the state's
// rows by id, the memory reserved, the hidden index built from all rows and
// stored with the cursor's epoch and the table's content version.
Result<void> build_index_step(const Database& database, IndexBuildWork& work, IndexBuildState& state,
                              const RunningJob& job);

// The publish phase: checks, then rounds of "catch up without locks, take
// the DDL locks and the table lock, publish when no write landed since";
// after 3 such rounds the catch-up is made once holding the table lock.
// Success when the index is published now or was already; `epoch`, when
// given, takes the publication's epoch when this call published.
Result<void> publish_built_index(const Database& database, IndexBuildWork& work, IndexBuildState& state,
                                 const RunningJob& job, std::optional<std::uint64_t>* epoch = nullptr);

// Whether the catalog's entry already holds the build's outcome: schema
// sequence one above the expected one and the built definition present
// (and, for a replace under a new name, the old name gone).
bool index_already_published(const IndexBuildWork& work, const Schema& table_schema);

// DROP INDEX: synchronous, in the DDL frame for a table definition (the
// "schema" barrier, the metadata mutex, the principal refreshed and `ddl`
// checked again), a dry run of RemoveIndex, then the drop publication.

// NotFound "table {} not found", "table {} not mounted", "index {} does not
// exist on {}"; the fault point "index.publish.before"; a failure past the
// commit point is DurableCommit with the epoch. Returns the epoch.
Result<std::uint64_t> drop_index(const Database& database, const std::string& table, const std::string& index);

}  // namespace rerazuder::core
