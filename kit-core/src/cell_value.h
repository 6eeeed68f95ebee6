#pragma once

// JSON values to engine cells, by the kit column's storage type.

#include "core/src/value.h"
#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/storage_type.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::kit {

// Only bytes, embedding and sparse columns store an array differently from
// its compact JSON text. Failures are Validation errors.
[[nodiscard]] KitResult<core::Value> json_to_cell_value(const platform::json::JsonValue& value,
                                                        StorageType type);

}  // namespace rerazuder::kit
