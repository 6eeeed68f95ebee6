#pragma once

// Strict JSON text reader (RFC 8259) producing the document model.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/src/expected.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// Arrays and objects open at once; opening one more fails.
inline constexpr std::size_t max_json_nesting = 127;

// A syntax error with the place where reading stopped. Lines count from 1.
// Columns count bytes from 1 and name the byte that stopped the reader; at
// the end of the input they name the last byte of the last line (0 when that
// line is empty).
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // message + " at line L column C"
    std::string text() const;
};

// Parses one JSON document: optional whitespace, one value, optional
// whitespace. Strings must be valid UTF-8. A key repeated in one object keeps
// its first position and takes the later value.
tl::expected<JsonValue, JsonError> parse_json(std::string_view text);

// One value of `text` from byte `start` on (whitespace first), standing
// inside `depth` already open arrays and objects. Gives the value and the
// byte after it; errors are placed in the whole text.
struct ParsedValue {
    JsonValue value;
    std::size_t end = 0;
};
tl::expected<ParsedValue, JsonError> parse_json_value_at(std::string_view text, std::size_t start,
                                                         std::size_t depth);

// The error `message` placed at byte `at` of `text` (at the end of the input,
// at its last byte).
JsonError json_error_at(std::string_view text, std::string_view message, std::size_t at);

}  // namespace rerazuder::platform::json
