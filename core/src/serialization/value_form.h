#pragma once

// The cell value inside catalog records (column and parameter defaults,
// check, trigger and procedure literals): externally tagged, "Null" or
// {"Int64":-5}. One reader, Value::deserialize, serves every manner; these
// are its entry points.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>

#include "core/src/error.h"
#include "core/src/value.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// Reads a value from a node of the parsed document. An Interval here is an
// object only; a Decimal an integer from -2^63 to 2^64-1. Null is an error:
// callers that allow an absent value test for null first.
platform::json::ReadResult<Value> deserialize_value(platform::json::Node node);

// Reads a value from content that was set aside until an enclosing tag was
// known (the fields of a record tagged by "kind", such as a trigger value):
// {"Null":{}}, {"Interval":[1,2,3]} and a variant number alone are accepted,
// and surplus Uuid bytes are reported against the sequence length. Decimals
// take the tree's integers (-2^63 .. 2^64-1): the writers refuse any other,
// so such a record never holds a Decimal it cannot read back.
platform::json::ReadResult<Value> deserialize_value_content(platform::json::Node node);

// Reads a whole JSON text holding one value, followed only by whitespace. A
// Decimal takes the full signed 128-bit range here; messages end with the
// place where reading stopped.
platform::json::ReadResult<Value> value_from_json_text(std::string_view text);
// The same over at most `limit` bytes of a stream; the limit acts as the end
// of the input.
platform::json::ReadResult<Value> read_value_stream(std::istream& in, std::size_t limit);

// Writes the value's object form, or refuses (InvalidArgument) a value that
// the readers above could not read back: non-finite floats and decimals
// outside -2^63 .. 2^64-1. Nothing is written when it refuses.
Result<void> serialize_value(const Value& value, platform::json::JsonWriter& out);
// The value as a document tree, refusing what serialize_value refuses.
Result<platform::json::JsonValue> value_to_json_value(const Value& value);

// Pieces of the JSON tree writer of catalog records: an enumeration variant
// with its payload becomes an object with one key, the variant name. Records
// built from these pieces refuse a cell value that their readers could not
// read back (a non-finite float, a Decimal outside -2^63 .. 2^64-1).

// {name: payload}.
platform::json::JsonValue single_key_object(std::string_view name, platform::json::JsonValue payload);

// {name: value}, the value in its tree form; InvalidArgument for a value that
// cannot be read back.
Result<platform::json::JsonValue> value_variant_tree(std::string_view name, const Value& value);

// {name: column id}.
platform::json::JsonValue column_variant_tree(std::string_view name, uint16_t column);

}  // namespace rerazuder::core
