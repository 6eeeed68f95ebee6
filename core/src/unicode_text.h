#pragma once

// Unicode character classes from one pinned version of the character
// database (14.0.0): the Alphabetic property, the Number general category
// (Nd, Nl, No) and the White_Space property, with text trimmed and split by
// white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rerazuder::core {

bool is_unicode_alphabetic(char32_t code_point);
bool is_unicode_numeric(char32_t code_point);

// The text without the Unicode white space (the White_Space property: ASCII
// blanks and controls \t..\r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) at its start and end. Bytes that are not
// UTF-8 white space stop the trimming.
std::string_view trim_unicode_whitespace(std::string_view text);

// The words of valid UTF-8 text: the runs between Unicode white space, in
// order; none for text that is empty or all white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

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
