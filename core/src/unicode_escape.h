#pragma once

#include <string>
#include <string_view>

namespace rerazuder::core {

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The quoted form of a text used in messages: enclosed in double quotes;
// `"` and `\` are backslash-escaped; tab, CR, LF and NUL become \t \r \n \0;
// other non-printable and combining characters become \u{hex}. Bytes that are
// not valid UTF-8 are shown as U+FFFD.
std::string quote_text(std::string_view text);

}  // namespace rerazuder::core
