#pragma once

// The cell value inside catalog records (column and parameter defaults,
// procedure literals): externally tagged, "Null" or {"Int64":-5}.

#include "core/src/error.h"
#include "core/src/value.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::core {

// Reads a value from a node of the parsed document. Unlike the general
// document reader, an Interval here is an object only; its array form is
// accepted from buffered content alone. Null is an error: callers that allow
// an absent value test for null first.
platform::json::ReadResult<Value> deserialize_value(platform::json::Node node);

// Reads a value from content that was set aside until an enclosing tag was
// known: {"Null":{}} and {"Interval":[1,2,3]} are accepted, and surplus Uuid
// bytes are reported against the sequence length. Decimals take the same
// integers as in direct reading (-2^63 .. 2^64-1).
platform::json::ReadResult<Value> deserialize_value_content(platform::json::Node node);

// Writes the value's object form, or refuses (InvalidArgument) a value that
// the readers above could not read back: non-finite floats and decimals
// outside the readable range. Nothing is written when it refuses.
Result<void> serialize_value(const Value& value, platform::json::JsonWriter& out);

}  // namespace rerazuder::core
