#include "query/src/functions/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rerazuder::query::functions {
namespace {

TEST(ValueText, FloatsPrintShortestDigitsPositionally) {
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2"},
        {100.0, "100"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1.5e-7, "0.00000015"},
        {1e20, "100000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float64_text(value), text) << text;
    EXPECT_EQ(float64_text(1e300), "1" + std::string(300, '0'));
    // A Float32 keeps its own shortest digits.
    EXPECT_EQ(float32_text(0.1f), "0.1");
    EXPECT_EQ(float64_text(static_cast<double>(0.1f)), "0.10000000149011612");
    EXPECT_EQ(float32_text(3.4028235e38f), "340282350000000000000000000000000000000");
}

TEST(ValueText, TextReadsAsIntegerOnlyWhenWhole) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {" 42 ", 42},
        {"+7", 7},
        {"-0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"42abc", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"--5", std::nullopt},
        {"1 2", std::nullopt},
        {"\xC2\xA0" "12\xE3\x80\x80", 12},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(text_to_int64(text), value) << text;
}

TEST(ValueText, TextReadsAsDoubleStrictly) {
    EXPECT_EQ(text_to_double(" 42 "), 42.0);
    EXPECT_EQ(text_to_double("1e3"), 1000.0);
    EXPECT_EQ(text_to_double(".5"), 0.5);
    EXPECT_EQ(text_to_double("5."), 5.0);
    EXPECT_EQ(text_to_double("9223372036854775808"), 9223372036854775808.0);
    EXPECT_EQ(text_to_double("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(text_to_double("-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(text_to_double("1e-999"), 0.0);
    EXPECT_EQ(text_to_double("Infinity"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(text_to_double("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(*text_to_double("NaN")));
    const auto negative_zero = text_to_double("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
    for (const char* bad : {"0x1F", "1,5", "1e", ".", "12abc", "", "+", "e5", "nan(1)", "1e+"}) {
        EXPECT_EQ(text_to_double(bad), std::nullopt) << bad;
    }
}

TEST(ValueText, DatesAndTimestamps) {
    EXPECT_EQ(date32_text(0), "1970-01-01");
    EXPECT_EQ(date32_text(-1), "1969-12-31");
    EXPECT_EQ(date32_text(19723), "2024-01-01");
    EXPECT_EQ(date32_text(days_from_civil(12000, 3, 1)), "+12000-03-01");
    EXPECT_EQ(date32_text(days_from_civil(-1, 1, 1)), "-0001-01-01");
    EXPECT_EQ(date32_text(days_from_civil(262143, 1, 1)), "");
    EXPECT_EQ(timestamp_text(-1, 1000), "1970-01-01 00:00:00");
    EXPECT_EQ(timestamp_text(-1500, 1000), "1969-12-31 23:59:59");
    EXPECT_EQ(timestamp_text(1'704'103'200'123'456'789, 1'000'000'000), "2024-01-01 10:00:00");
    for (const std::int64_t days : {-800000, -1, 0, 59, 60, 11016, 2932896}) {
        const CivilDate date = civil_from_days(days);
        EXPECT_EQ(days_from_civil(date.year, date.month, date.day), days);
    }
}

TEST(ValueText, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    EXPECT_EQ(utf8_lossy_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // E2 82 is the start of a three-byte sequence cut short: one replacement.
    EXPECT_EQ(utf8_lossy_text("\xE2\x82" "a"), "\xEF\xBF\xBD" "a");
    // ED A0 is a surrogate: the lead byte alone is the subpart, then A0 alone.
    EXPECT_EQ(utf8_lossy_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy_text("\xC3\xA9\xEF\xBF\xBD"), "\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(lower_hex(std::string("\x0a\xff", 2)), "0aff");
}

}  // namespace
}  // namespace rerazuder::query::functions
