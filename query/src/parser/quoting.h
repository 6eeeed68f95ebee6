#pragma once

#include <string>
#include <string_view>

namespace rerazuder::query::sql {

// Appends `value` between `quote` characters, doubling the quote character
// inside (the closing character is ']' for '[').
void append_quoted(std::string& out, std::string_view value, char quote);

// Appends the body of an E'...' string: backslash escapes for the quote,
// the backslash and control characters.
void append_escaped_e_string(std::string& out, std::string_view value);

}  // namespace rerazuder::query::sql
