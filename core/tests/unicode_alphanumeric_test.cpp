#include "core/src/unicode_text.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(UnicodeAlphanumericTest, Properties) {
    struct Case {
        char32_t c;
        bool alphabetic;
        bool numeric;
    };
    const Case cases[] = {
        {U'a', true, false},     {U'Z', true, false},     {U'_', false, false},
        {U'0', false, true},     {U'.', false, false},    {U'\u00e9', true, false},
        {U'\u0903', true, false},  // a Devanagari vowel sign: Other_Alphabetic
        {U'\u2160', true, true},   // Roman numeral one: a letter number
        {U'\u00b2', false, true},  // superscript two
        {U'\u0663', false, true},  // Arabic-Indic three
        {U'\u4e00', true, false},  {U' ', false, false},    {U'\U0010FFFF', false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_unicode_alphabetic(c.c), c.alphabetic) << static_cast<uint32_t>(c.c);
        EXPECT_EQ(is_unicode_numeric(c.c), c.numeric) << static_cast<uint32_t>(c.c);
    }
}

}  // namespace
}  // namespace rerazuder::core
