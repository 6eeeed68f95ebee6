#pragma once

// Unicode character classes from one pinned version of the character
// database (14.0.0): the Alphabetic property, the Number general category
// (Nd, Nl, No) and the White_Space property, with text trimmed and split by
// white space.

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

}  // namespace rerazuder::core
