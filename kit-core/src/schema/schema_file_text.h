#pragma once

// The text of the kit's schema file: the schema's tables and its two
// lookups, indented two spaces a level, with no line break at the end.
// Record writers take any JsonWriter, so they also write compact text.

#include <string>

#include "kit-core/src/schema/kit_schema.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::kit {

void write_column(const Column& column, platform::json::JsonWriter& out);
void write_index(const Index& index, platform::json::JsonWriter& out);
void write_table(const Table& table, platform::json::JsonWriter& out);

std::string schema_file_text(const Schema& schema);

}  // namespace rerazuder::kit
