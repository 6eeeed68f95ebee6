#include "core/src/unicode_whitespace.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(UnicodeWhitespaceTest, TrimsWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"name", "name"},
        {" \t\n\v\f\rname\r\n", "name"},
        {"\u00a0\u0085\u1680name\u2000\u200a\u2028\u2029\u202f\u205f\u3000", "name"},
        {" two words ", "two words"},
        {"a\u3000b", "a\u3000b"},
        {"\u3000\u00a0 ", ""},
        // Not white space: zero-width space, and a byte that is no UTF-8.
        {"\u200bname\u200b", "\u200bname\u200b"},
        {" \xA0name", "\xA0name"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace rerazuder::core
