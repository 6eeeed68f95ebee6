#include "core/src/unicode_text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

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

TEST(UnicodeWhitespaceTest, SplitsIntoTheWordsBetweenWhiteSpace) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\u3000 ", {}},
        {"5 3\n", {"5", "3"}},
        {"\u00a05\u2028\u2028x\u3000y ", {"5", "x", "y"}},
        {"a\u200bb c", {"a\u200bb", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_unicode_whitespace(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace rerazuder::core
