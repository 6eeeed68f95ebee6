#pragma once

// Adding a column to a live table as one catalog change: in the DDL frame
// for a table definition, the AddColumn command recorded on a catalog copy,
// the log given the column record with the whole catalog, and once durable
// the schema installed in the table and its schema file published, CATALOG
// saved and the epoch published; so the table's files, the catalog and the
// log agree at the next open. Past the commit point a failure poisons the
// database and is DurableCommit.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/schema/column_def.h"

namespace rerazuder::core {

struct AddedColumn {
    std::uint16_t column_id = 0;
    std::uint64_t epoch = 0;
};

// NotFound "table {} not found" / "table {} not mounted"; the table
// engine's refusals (plan_added_column); the catalog's.
Result<AddedColumn> add_table_column(const Database& database, const std::string& table, const std::string& name,
                                     TypeId type, ColumnFlags flags, std::optional<DefaultExpr> default_value);

}  // namespace rerazuder::core
