#pragma once

// Pieces of the JSON tree writer of catalog records: an enumeration variant
// with its payload becomes an object with one key, the variant name. Records
// built from these pieces refuse a cell value that their readers could not
// read back (a non-finite float, a Decimal outside -2^63 .. 2^64-1).

#include <cstdint>
#include <string_view>

#include "core/src/error.h"
#include "core/src/value.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::core {

// {name: payload}.
platform::json::JsonValue single_key_object(std::string_view name, platform::json::JsonValue payload);

// {name: value}, the value in its tree form; InvalidArgument for a value that
// cannot be read back.
Result<platform::json::JsonValue> value_variant_tree(std::string_view name, const Value& value);

// {name: column id}.
platform::json::JsonValue column_variant_tree(std::string_view name, uint16_t column);

}  // namespace rerazuder::core
