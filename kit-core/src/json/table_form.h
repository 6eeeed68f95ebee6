#pragma once

// The schema document and the records a table holds directly: the table,
// its foreign keys with their on-delete action, unique constraints and check
// constraints, read from the text and written.

#include <vector>

#include "kit-core/src/schema/table.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// {"tables": [...]} or [[...]]: the tables in document order, not yet built.
platform::json::ReadResult<std::vector<Table>> read_schema_tables(platform::json::JsonTextReader& in);
// The document's "tables" member, key and list, into an object the caller
// opened (the schema file adds its lookups after it).
void write_schema_tables(const std::vector<Table>& tables, platform::json::JsonWriter& out);

platform::json::ReadResult<Table> read_table(platform::json::JsonTextReader& in);
// The object form by the same description: the lists of indexes and
// constraints only when not empty.
void write_table(const Table& table, platform::json::JsonWriter& out);

// "restrict", "cascade", "set_null", or {"name": null}.
platform::json::ReadResult<OnDeleteAction> read_on_delete(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
