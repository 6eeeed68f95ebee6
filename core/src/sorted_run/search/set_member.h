#pragma once

// A member of a MinHash query and its 64-bit token, the form the MinHash
// index stores members in: one tag byte (1 string, 2 number, 3 boolean),
// then the string's UTF-8 bytes, the number's JSON decimal text, or one
// byte 0 or 1, hashed with XXH3-64 under seed 0.

#include <cstdint>
#include <string>
#include <variant>

#include "core/src/error.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// A member keeps its kind: "1", 1 and 1.0 are three different members. A
// number is the JSON reader's: unsigned, negative or a finite float.
using SetMember = std::variant<std::string, platform::json::JsonNumber, bool>;

// Text, then number, then boolean, the first that fits; anything else (null,
// an array, an object, a non-finite float) fails with "data did not match any
// variant of untagged enum SetMember".
platform::json::ReadResult<SetMember> deserialize_set_member_buffered(platform::json::Node node);
// One value read whole from the text, then as above; a failure of the text
// itself is the text reader's own.
platform::json::ReadResult<SetMember> set_member_from_json_text(platform::json::JsonTextReader& in);

// The same reading for a value of a parsed query, failing with
// InvalidArgument "set member must be a string, number, or boolean".
Result<SetMember> set_member_from_json(const platform::json::JsonValue& value);

uint64_t set_member_token(const SetMember& member);

// Its size against the request limits: a text's UTF-8 bytes, a number's
// JSON decimal text, 1 for a boolean.
uint64_t set_member_byte_len(const SetMember& member);

}  // namespace rerazuder::core
