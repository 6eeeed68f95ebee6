#pragma once

// Finding a schema's column by the name a statement gives.

#include <string_view>

#include "core/src/schema/schema.h"

namespace rerazuder::core {

// The first column, in schema order, whose name equals `name` byte for byte
// (letter case counts); nullptr when none does.
const ColumnDef* find_column(const Schema& schema, std::string_view name);

}  // namespace rerazuder::core
