#pragma once

// JSON values to engine cells, by the kit column's storage type.

#include <string>
#include <utility>
#include <vector>

#include "core/src/value.h"
#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/storage_type.h"
#include "kit-core/src/schema/table.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::kit {

// Only bytes, embedding and sparse columns store an array differently from
// its compact JSON text. Failures are Validation errors.
[[nodiscard]] KitResult<core::Value> json_to_cell_value(const platform::json::JsonValue& value,
                                                        StorageType type);

// A stored cell as the caller sees it: narrow integer and float32 columns
// shown at their width, bytes and sparse columns decoded, other bytes as text
// when they are UTF-8. Fails (Validation) only on a malformed sparse cell.
// cell_value_to_json of an Int64 cell and of a Float64 cell, for readers
// that hold the cells unboxed.
platform::json::JsonValue int64_cell_to_json(int64_t value, StorageType type);
platform::json::JsonValue float64_cell_to_json(double value, StorageType type);
[[nodiscard]] KitResult<platform::json::JsonValue> cell_value_to_json(const core::Value& value,
                                                                      StorageType type);

// The primary-key columns in key order with the caller's values, not yet
// converted: an object gives its members by name, any other value is the
// whole key of a one-column key.
using PrimaryKeyMap = std::vector<std::pair<std::string, platform::json::JsonValue>>;
[[nodiscard]] KitResult<PrimaryKeyMap> pk_from_json(const platform::json::JsonValue& key, const Table& table);

}  // namespace rerazuder::kit
