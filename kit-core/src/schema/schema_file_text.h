#pragma once

// The text of the kit's schema file: the schema's tables and its two
// lookups, indented two spaces a level, with no line break at the end. The
// tables are written by the same record descriptions that read them back
// (kit-core/src/json/); only "tables" counts when the file is read.

#include <string>

#include "kit-core/src/schema/kit_schema.h"

namespace rerazuder::kit {

std::string schema_file_text(const Schema& schema);

}  // namespace rerazuder::kit
