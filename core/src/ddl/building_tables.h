#pragma once

// Tables built hidden and published whole: CREATE TABLE ... AS SELECT,
// materialized views and whole-table rebuilds fill a building table under a
// name in the reserved namespace through ordinary commits, then publish it
// in one change (renamed to its final name, or taking the place of the live
// table it rebuilds), or drop it when anything failed on the way. User
// tables never take a reserved name, so the two kinds never share one.
//
// Every identity check here runs before any permission check or lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/catalog/materialized_view.h"
#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// A live table; InvalidArgument "table names beginning with {} are reserved"
// for a name in the reserved namespace. Returns the table id.
Result<std::uint64_t> create_user_table(const Database& database, std::string name, Schema schema);

// Several live tables in one change (create_live_tables), under the same
// refusal of a reserved name, checked for every table before anything is
// written. Returns the ids in the order given.
Result<std::vector<std::uint64_t>> create_user_tables(const Database& database,
                                                      std::vector<std::pair<std::string, Schema>> tables);

// Tables a layer above keeps for its own bookkeeping, made when a write
// first needs one, as create_user_tables makes them but judged as the
// engine itself rather than the session's principal: the write that needs
// them is judged on its own when it stages its rows there, and a user
// without the right to change table definitions may still make it.
Result<std::vector<std::uint64_t>> create_bookkeeping_tables(const Database& database,
                                                             std::vector<std::pair<std::string, Schema>> tables);

// A building table `building_name` that publishes as `final_name`.
// InvalidArgument "invalid CTAS building-table identity" unless the building
// name has the prefix, the final name is not empty and has not, and the
// query id is not empty. Returns the table id.
Result<std::uint64_t> create_ctas_building_table(const Database& database, std::string building_name,
                                                 std::string final_name, std::string query_id, Schema schema);

// A building table that will replace the live table `target_name`, as it is
// now. InvalidArgument "invalid rebuilding-table identity" under the same
// rule; NotFound "table {} not found" when no live table has the name.
// Returns the table id.
Result<std::uint64_t> create_rebuilding_table(const Database& database, std::string building_name,
                                              std::string target_name, std::string query_id, Schema schema);

// The building table published under its final name (rename_table of a
// building table, no view). InvalidArgument "invalid CTAS publish identity"
// unless the building name has the prefix and the final name has not.
Result<std::uint64_t> publish_ctas_rename(const Database& database, const std::string& building_name,
                                          const std::string& final_name, const DurableWriteHook& commit_point = {});

// The rebuilt table takes the place of the live table `target_name` in one
// change: the replaced table dropped, the building one live under the
// target's name with the same id it was built under, the target's column
// grants cut to the columns the rebuilt schema has, incremental views
// following the rebuilt table, `view` (its last refresh stamped with the
// epoch) registered. Refusals, before anything is written: InvalidArgument
// "invalid rebuilding-table publish identity"; InvalidArgument "invalid
// materialized-view replacement" (a view not named like the target or with
// an empty query); the `ddl` permission (checked once); NotFound "building
// table {} not found"; InvalidArgument "building table {} is not a
// replacement for {}"; Conflict "table {} changed while its replacement was
// built" when the target was dropped, created again or renamed meanwhile;
// Schema from the catalog check when a foreign key or view that names the
// target relies on what the rebuilt table lacks; the commit point's error. Returns the change's epoch.
//
// With `copied_at_write_count` (the target's write count when its rows were
// read for the copy), the target's lock is taken inside the frame and held
// through the publication, so a commit to the target waits and lands after
// the swap; Conflict "table {} changed while its replacement was built" when
// the count moved since the copy (a row committed meanwhile would be lost).
Result<std::uint64_t> replace_table_with_rebuilt(const Database& database, const std::string& building_name,
                                                 const std::string& target_name,
                                                 std::optional<MaterializedViewEntry> view = std::nullopt,
                                                 const DurableWriteHook& commit_point = {},
                                                 std::optional<std::uint64_t> copied_at_write_count = std::nullopt);

// Drops the building table (drop_table of a building table). InvalidArgument
// "not a CTAS building table" for a name without the prefix.
Result<void> drop_ctas_building_table(const Database& database, const std::string& building_name);

}  // namespace rerazuder::core
