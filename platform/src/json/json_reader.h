#pragma once

// Strict JSON text reader (RFC 8259) producing the document model.

#include <cstddef>
#include <cstdint>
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

// How unpaired surrogate escapes are named. The document tree says "lone
// trailing surrogate" for a trailing half on its own and "lone leading
// surrogate" for a leading half not followed by an escape; text read directly
// names a trailing half on its own, or a leading half followed by anything
// but a trailing one, "lone leading surrogate", and a leading half not
// followed by a backslash and u "unexpected end of hex escape".
enum class SurrogateWording : std::uint8_t { tree, direct };

// One value of `text` from byte `start` on (whitespace first), standing
// inside `depth` already open arrays and objects. Gives the value and the
// byte after it; errors are placed in the whole text.
struct ParsedValue {
    JsonValue value;
    std::size_t end = 0;
};
tl::expected<ParsedValue, JsonError> parse_json_value_at(
    std::string_view text, std::size_t start, std::size_t depth,
    SurrogateWording wording = SurrogateWording::tree);

// Checks one value of `text` from byte `start` on for syntax only and gives
// the byte after it. Nothing is built and nesting is unlimited: open
// brackets are kept on a stack of their own. A u escape may stand for an
// unpaired surrogate.
tl::expected<std::size_t, JsonError> skip_json_value_at(std::string_view text, std::size_t start);

// The error `message` placed at byte `at` of `text` (at the end of the input,
// at its last byte).
JsonError json_error_at(std::string_view text, std::string_view message, std::size_t at);

}  // namespace rerazuder::platform::json
