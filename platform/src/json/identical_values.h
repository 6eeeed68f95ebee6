#pragma once

// Whether two trees are one document: the same kinds, arrays of identical
// elements, objects with the same keys in the same order holding identical
// values, and numbers of one kind with the same bits (so 0.0 and -0.0
// differ, unlike ==). What a reader makes of one it makes of the other.

#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// Walks without recursion, so trees of any depth compare.
bool identical_values(const JsonValue& a, const JsonValue& b);

}  // namespace rerazuder::platform::json
