#pragma once

// Mounting a table on the database core and finding it again by name. A
// lookup copies what it needs out of the catalog under the catalog lock,
// releases it, then consults the mounted-table map, and returns before any
// table lock is taken: no lookup holds the catalog or the map while it waits
// for a table.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Links `table` to the core (its commits go through the core's shared log
// and draw their epochs from the core's commit visibility; on a read-only
// replica it cannot commit at all), wraps it and mounts it under its table
// id, replacing any earlier handle for that id. Used by open, recovery and
// table creation.
TableHandle mount_on_core(DatabaseCore& core, TableEngine table);

// The id of the first live catalog table named exactly `name` (byte for
// byte, no case folding); NotFound "table {} not found".
Result<std::uint64_t> table_id_by_name(const DatabaseCore& core, std::string_view name);
// table_id_by_name, the id also added to the caller's `table_ids` (a
// statement collecting the tables it writes).
Result<std::uint64_t> collect_table_id_by_name(const Database& database, std::string_view name,
                                               std::set<std::uint64_t>& table_ids);

// The id of the live table `name`, or with `building` of the table being
// built under that name; none when the catalog has no such table.
std::optional<std::uint64_t> catalog_table_id(const DatabaseCore& core, std::string_view name, bool building);

// The handle of the live table `name`: ForkedProcess in a process other than
// the opener; NotFound "table {} not found" when no live catalog table has
// that name (tables being built and dropped ones are passed over); NotFound
// "table {} not mounted" when the live table has no handle.
Result<TableHandle> table_handle(const DatabaseCore& core, std::string_view name);
Result<TableHandle> table_handle(const Database& database, std::string_view name);

// A live table found by name: the id the name resolved to and its handle.
struct NamedTable {
    std::uint64_t table_id = 0;
    TableHandle handle;
};
// table_handle with the id it resolved, with the same refusals, for a caller
// that goes on to find the table's catalog entry again by id.
Result<NamedTable> named_table(const DatabaseCore& core, std::string_view name);

// The handle of the table mounted under `table_id`; NotFound "table id {}
// not mounted". A caller that resolved a name once goes on by its id, so
// what it reads is the table it resolved.
Result<TableHandle> table_handle_by_id(const DatabaseCore& core, std::uint64_t table_id);

// The last checkpoint's epoch of the table mounted under `table_id`, read
// under its lock; none when it is not mounted. What recovery asks before it
// installs a committed run (FlushedEpochLookup).
std::optional<std::uint64_t> mounted_flushed_epoch(const DatabaseCore& core, std::uint64_t table_id);

}  // namespace rerazuder::core
