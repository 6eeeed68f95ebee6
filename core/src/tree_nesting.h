#pragma once

// The nesting cap of the JSON text reader, kept by the tree readers too. A
// tree need not come from text: one built in memory, or one read elsewhere,
// may nest deeper than any text the reader accepts, and a recursive record
// reader would follow it as far as the stack allows.

#include "platform/src/json/json_value.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::core {

// Fails with "recursion limit exceeded" when the arrays and objects of
// `value` open more levels than platform::json::max_json_nesting; the value
// itself counts as one when it is an array or object. Walks without
// recursion and stops at the first level too deep.
platform::json::ReadStatus check_tree_nesting(const platform::json::JsonValue& value);

}  // namespace rerazuder::core
