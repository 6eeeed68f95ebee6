#pragma once

// A member of a MinHash query and its 64-bit token, the form the MinHash
// index stores members in: one tag byte (1 string, 2 number, 3 boolean),
// then the string's UTF-8 bytes, the number's JSON decimal text, or one
// byte 0 or 1, hashed with XXH3-64 under seed 0.

#include <cstdint>
#include <string>
#include <variant>

#include "core/src/error.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::core {

using SetMember = std::variant<std::string, platform::json::JsonNumber, bool>;

// A string, number or boolean, read without a tag; anything else is
// InvalidArgument "set member must be a string, number, or boolean".
Result<SetMember> set_member_from_json(const platform::json::JsonValue& value);

uint64_t set_member_token(const SetMember& member);

}  // namespace rerazuder::core
