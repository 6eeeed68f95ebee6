#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rerazuder::core {

// Decodes the UTF-8 character at `pos` (at least one byte, `pos` advanced
// past it). What is not a well-formed sequence yields one U+FFFD for each
// maximal subpart: the lead byte and the bytes after it that still continue
// a well-formed prefix, so a truncated character counts once and the byte
// that broke it starts anew.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// The UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, one per maximal subpart as next_code_point decodes them.
std::string utf8_lossy(std::string_view text);

// The quoted form of a text used in messages: enclosed in double quotes;
// `"` and `\` are backslash-escaped; tab, CR, LF and NUL become \t \r \n \0;
// other non-printable and combining characters become \u{hex}. Bytes that are
// not valid UTF-8 are shown as U+FFFD.
std::string quote_text(std::string_view text);

}  // namespace rerazuder::core
