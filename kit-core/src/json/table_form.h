#pragma once

// The schema document and the records a table holds directly: the table,
// its foreign keys with their on-delete action, unique constraints and check
// constraints, read from the text.

#include <vector>

#include "kit-core/src/schema/table.h"
#include "platform/src/json/json_text_reader.h"

namespace rerazuder::kit {

// {"tables": [...]} or [[...]]: the tables in document order, not yet built.
platform::json::ReadResult<std::vector<Table>> read_schema_tables(platform::json::JsonTextReader& in);

platform::json::ReadResult<Table> read_table(platform::json::JsonTextReader& in);

// "restrict", "cascade", "set_null", or {"name": null}.
platform::json::ReadResult<OnDeleteAction> read_on_delete(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
