#pragma once

// Rows carried by change-data capture come back as generic JSON values; the
// incremental refresh of a materialized view turns them into engine rows.
// A row is {"row_id":5,"committed_epoch":9,"columns":{"2":{"Int64":-3}},
// "deleted":false} (keys in any order, other keys skipped) or the array of
// the four fields; each cell is read by the engine's one cell-value reader.

#include <vector>

#include "core/include/values.h"
#include "platform/include/json.h"

namespace rerazuder::query {

// An array of rows ("a sequence"); the first failure ends the read.
platform::json::ReadResult<std::vector<core::Row>> row_list_from_value(platform::json::JsonValue value);
platform::json::ReadResult<core::Row> row_from_value(platform::json::JsonValue value);
platform::json::ReadResult<core::Value> cell_value_from_value(platform::json::JsonValue value);

}  // namespace rerazuder::query
