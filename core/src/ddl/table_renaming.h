#pragma once

// Renaming a live table, and publishing a table built under a reserved name
// under the final name it was built for, in the DDL frame of a table
// definition. The new name is carried to everything in the catalog that
// named the old one (triggers, the materialized view, row-security records,
// grants, other tables' foreign keys, incremental views, procedure steps),
// so no reference dangles. The change is logged (the rename record, the
// view definition published with it, the catalog snapshot, the commit
// markers) and synced; every table whose schema changed with it (a foreign
// key naming the table) gets that schema, one id higher, installed and its
// schema file and manifest published; then CATALOG is saved and installed,
// the mounted engine renamed, and the epoch published. A table's files are
// named by its id: no file moves.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/catalog/materialized_view.h"
#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Gives the live table `old_name` the name `new_name`, or, when `building`,
// publishes the building table `old_name` as the live table `new_name` with
// `view` (its last refresh stamped with the epoch) registered beside it.
// Returns the change's epoch. In this order: the `ddl` permission; the
// poisoned database; `old_name` equal to `new_name` returns the visible epoch
// and changes nothing; InvalidArgument "rename_table: new name must not be
// empty"; then, in the frame: NotFound "table {} not found"; InvalidArgument
// "building table {} is not reserved for {}" when `new_name` is not the
// building table's final name; InvalidArgument "rename_table: a table named
// {} already exists" when a live table has `new_name` or, for a live rename,
// a building table is reserved for it; the catalog changes' refusals
// (a re-aimed trigger that no longer validates, the reserved namespace, the
// security version's exhaustion); `commit_point`'s error (it runs once,
// under the log lock, before the first record). Past the first append the
// frame's outcomes hold (CommitOutcomeUnknown, DurableCommit, poisoning).
Result<std::uint64_t> rename_table(const Database& database, const std::string& old_name,
                                   const std::string& new_name, bool building,
                                   std::optional<MaterializedViewEntry> view = std::nullopt,
                                   const DurableWriteHook& commit_point = {});

// The one entry by which a live table is renamed from outside the engine.
// The names CREATE TABLE AS SELECT builds its tables under are reserved in
// both directions: no table is renamed into or out of that namespace.

// InvalidArgument "the CTAS building-table namespace is reserved" when
// either name starts with kBuildingTablePrefix (bytes compared exactly);
// otherwise rename_table of a live table, `callback` run during the rename,
// its epoch or error unchanged.
Result<std::uint64_t> rename_table_guarded(const Database& database, const std::string& old_name,
                                           const std::string& new_name, const DurableWriteHook& callback = {});

// rename_table_guarded without a callback.
Result<void> rename_table_entry(const Database& database, const std::string& old_name, const std::string& new_name);

// Publishing a materialized view once its table is built: the building table
// goes live under the view's name with the view's definition registered in
// the same catalog change.

// InvalidArgument "invalid materialized-view publication", touching nothing,
// when the view is not named `name` or its query is only white space; else
// what rename_table of the building table `built_table` to `name`, with the
// view, returns.
Result<std::uint64_t> publish_materialized_view(const Database& database, const std::string& built_table,
                                                const std::string& name, MaterializedViewEntry view,
                                                const DurableWriteHook& hook = {});

}  // namespace rerazuder::core
