#include "platform/src/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string_view>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"
#include "platform/src/json/number_text.h"
#include "platform/src/json/widened_float_digits.h"

namespace rerazuder::platform::json {
namespace {

std::string number_text(double value) {
    std::string out;
    write_json_number(out, value);
    return out;
}

std::string float32_text(float value) {
    std::string out;
    write_json_float32(out, value);
    return out;
}

TEST(WriteJsonNumber, DoublesUseShortestDigitsAndTheFixedRange) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {250.0, "250.0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.5, "0.5"},
        {123.456, "123.456"},
        {0.001234, "0.001234"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e-7, "1e-7"},
        {2.5e-7, "2.5e-7"},
        {1e12, "1000000000000.0"},
        {1e13, "10000000000000.0"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {1e16, "1e+16"},
        {1.5e20, "1.5e+20"},
        {1.5e300, "1.5e+300"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        // The longest texts, each way, and a float as an embedding's cell gives it.
        {-0.000012345678901234568, "-0.000012345678901234568"},
        {-1.2345678901234568e-300, "-1.2345678901234568e-300"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        // The point after each count of whole digits, with short and long fractions.
        {1.2345678901234567, "1.2345678901234567"},
        {-98765.43210987654, "-98765.43210987654"},
        {12345678.9, "12345678.9"},
        {123456789012345.67, "123456789012345.67"},
        {0.0001, "0.0001"},
        // Just below a power of ten, where the count of digits changes.
        {9.999999999999998, "9.999999999999998"},
        {0.09999999999999999, "0.09999999999999999"},
        {99999999999999.98, "99999999999999.98"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.value), c.text) << c.text;
        if (std::isfinite(c.value)) {
            auto back = parse_json(c.text);
            ASSERT_TRUE(back.has_value()) << c.text;
            EXPECT_EQ(back->as_number()->as_f64(), c.value) << c.text;
        }
    }
}

// Over doubles of every magnitude, and floats widened as embedding cells
// are, the digits and exponent written are std::to_chars' shortest ones.
TEST(WriteJsonNumber, DoublesCarryTheShortestDigitsOfEveryMagnitude) {
    std::mt19937_64 bits(11);
    std::normal_distribution<float> component(0.0f, 0.125f);
    for (int i = 0; i < 200000; ++i) {
        double value = 0;
        const uint64_t pattern = bits();
        if (i % 2 == 0) {
            std::memcpy(&value, &pattern, sizeof value);
        } else {
            value = static_cast<double>(component(bits));
        }
        if (i % 7 == 0) value = std::ldexp(static_cast<double>(pattern >> 11), static_cast<int>(pattern % 64) - 20);
        if (!std::isfinite(value)) continue;
        char scientific[64];
        char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
        const std::string expected(scientific, end);
        const std::string written = number_text(value);
        auto back = parse_json(written);
        ASSERT_TRUE(back.has_value()) << written;
        ASSERT_EQ(back->as_number()->as_f64(), value) << written << " for " << expected;
        // The same significant digits, leading and trailing zeros aside.
        const auto significant = [](std::string_view text) {
            std::string digits;
            for (char c : text.substr(0, text.find('e'))) {
                if (c >= '0' && c <= '9') digits.push_back(c);
            }
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
            while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
            return digits;
        };
        ASSERT_EQ(significant(written), significant(expected)) << written << " for " << expected;
    }
}

// The writer's layout of std::to_chars' shortest digits, built from its
// scientific text one character at a time: plain for a first digit's
// exponent in [-5, 15], scientific outside.
std::string layout_of_shortest(double value) {
    char scientific[64];
    char* end = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
    std::string out;
    if (text[0] == '-') {
        out = "-";
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    if (exponent < -5 || exponent > 15) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        return out + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Embeddings' components (floats widened, mostly below one in magnitude)
// and doubles of every count of digits near the edges of the plain layouts
// are written exactly as their shortest digits lay out.
TEST(WriteJsonNumber, TextIsTheLayoutOfTheShortestDigits) {
    std::mt19937_64 bits(23);
    std::normal_distribution<float> component(0.0f, 0.125f);
    std::uniform_int_distribution<int> digits(1, 17);
    std::uniform_int_distribution<int> exponents(-8, 17);
    std::vector<double> values = {0.0, -0.0, 0.1, -0.5, 0.00001, 0.000001, 0.99999999999999989, 1e-5, 9.9999e-6};
    for (int i = 0; i < 200000; ++i) {
        values.push_back(static_cast<double>(component(bits)));
        // A significand of 1 to 17 digits, its last one not zero, at a
        // first-digit exponent around the layouts' edges.
        const int count = digits(bits);
        uint64_t significand = bits() % 100000000000000000ULL;
        while (significand >= 10 && std::to_string(significand).size() > static_cast<std::size_t>(count)) {
            significand /= 10;
        }
        if (significand % 10 == 0) ++significand;
        const int exponent = exponents(bits) - static_cast<int>(std::to_string(significand).size()) + 1;
        const double value = std::stod(std::to_string(significand) + "e" + std::to_string(exponent));
        values.push_back(i % 2 == 0 ? value : -value);
    }
    for (const double value : values) ASSERT_EQ(number_text(value), layout_of_shortest(value)) << value;
}

// A list of floats is written as each one alone, widened to double, with
// commas between: lists of every length around the writer's blocks, of
// components, of any bit pattern (non-finite ones null, zeros, subnormals)
// and of floats near the layouts' edges, none writing past its room.
TEST(WriteJsonNumber, FloatListsAreTheirNumbersJoinedByCommas) {
    std::mt19937 bits(31);
    std::normal_distribution<float> component(0.0f, 0.125f);
    const std::vector<float> edges = {0.0f,     -0.0f,   1e-5f,   9.99999e-6f, 1e-6f,  0.99999994f, 1.0f, -1.0f,
                                      1e15f,    1e16f,   1e17f,   123456.79f,  -2.5f,  1e-45f,      3.4028235e38f,
                                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
    const std::size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 33, 64, 300};
    for (int kind = 0; kind < 3; ++kind) {
        for (const std::size_t length : lengths) {
            for (int round = 0; round < 40; ++round) {
                std::vector<float> values(length);
                for (std::size_t i = 0; i < length; ++i) {
                    if (kind == 0) {
                        values[i] = component(bits);
                    } else if (kind == 1) {
                        const uint32_t pattern = bits();
                        std::memcpy(&values[i], &pattern, sizeof pattern);
                    } else {
                        values[i] = edges[bits() % edges.size()];
                    }
                }
                std::string expected;
                for (std::size_t i = 0; i < length; ++i) {
                    if (i != 0) expected += ',';
                    const auto value = static_cast<double>(values[i]);
                    expected += std::isfinite(value) ? layout_of_shortest(value) : "null";
                }
                const std::size_t room = json_float_list_room(length);
                std::string buffer(room + 8, '#');
                char* const end = write_json_float_list_at(buffer.data(), values);
                ASSERT_EQ(std::string(buffer.data(), end), expected);
                ASSERT_EQ(buffer.substr(room), std::string(8, '#'));
            }
        }
    }
}

// std::to_chars' shortest digits of a double: the significand without
// trailing zeros and the exponent of its last digit.
ShortestDigits to_chars_digits(double value) {
    char scientific[64];
    char* end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                              std::chars_format::scientific).ptr;
    const std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
    const std::size_t e = text.find('e');
    ShortestDigits out;
    int count = 0;
    for (char c : text.substr(0, e)) {
        if (c == '.') continue;
        out.significand = out.significand * 10 + static_cast<uint64_t>(c - '0');
        ++count;
    }
    out.exponent = std::stoi(std::string(text.substr(e + 1))) - count + 1;
    return out;
}

// The exact digits of a widened float are the double's shortest digits, in
// every binade the table takes (both ends of each, a stride through it,
// floats around powers of ten and short decimals, both signs); outside
// those binades, at a binade's bottom, and for zero, subnormals and
// non-finite values, the writer is told to search itself, and otherwise
// only for a float whose shortest digits are at most fifteen.
TEST(WriteJsonNumber, WidenedFloatDigitsAreTheDoublesShortest) {
    std::vector<float> values = {0.5f, 0.25f, 0.375f, 0.1f, 0.2f, 0.3f, 1.0f, 2.0f, 1000.0f, 1e-5f, 0.99999994f,
                                 1.5e-11f, 1500.0f, 2047.9999f, 0.123456789f};
    for (int binade = widened_float::kLowestBinade - 3; binade <= widened_float::kHighestBinade + 3; ++binade) {
        // Every one of the first and last 64 of the binade, and a stride between.
        for (uint32_t mantissa = 0; mantissa < (1u << 23);
             mantissa += mantissa < 64 || mantissa > (1u << 23) - 65 ? 1 : 1021) {
            const uint32_t bits = (static_cast<uint32_t>(binade + 127) << 23) | mantissa;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            values.push_back(value);
        }
    }
    for (float power = 1e-12f; power < 1e4f; power *= 10.0f) {
        float around = power;
        for (int i = 0; i < 8; ++i) around = std::nextafter(around, 0.0f);
        for (int i = 0; i < 16; ++i, around = std::nextafter(around, 1e9f)) values.push_back(around);
    }
    std::size_t taken = 0;
    for (const float magnitude : values) {
        for (const float value : {magnitude, -magnitude}) {
            WidenedDigits found;
            const int binade = std::ilogb(value);
            const bool bottom = std::ldexp(1.0f, binade) == std::fabs(value);
            const ShortestDigits expected = to_chars_digits(static_cast<double>(value));
            if (!widened_float_digits(value, found)) {
                ASSERT_TRUE(!std::isnormal(value) || binade < widened_float::kLowestBinade ||
                            binade > widened_float::kHighestBinade || bottom ||
                            expected.significand < 1000000000000000ULL)
                    << value;
                continue;
            }
            ASSERT_TRUE(std::isnormal(value) && binade >= widened_float::kLowestBinade &&
                        binade <= widened_float::kHighestBinade && !bottom)
                << value;
            ++taken;
            ASSERT_GE(found.digits, widened_float::kTenTo16) << value;
            ASSERT_LT(found.digits, 2 * widened_float::kTenTo17) << value;
            const ShortestDigits digits = shortest_of(found);
            ASSERT_EQ(digits.significand, expected.significand) << value;
            ASSERT_EQ(digits.exponent, expected.exponent) << value;
        }
    }
    EXPECT_GT(taken, 650000u);
    WidenedDigits untouched{7, 1, 3};
    for (const float value : {0.0f, -0.0f, 1e-45f, 1e-39f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 1e20f, 0.5f, -0.25f, 1000.0f}) {
        EXPECT_FALSE(widened_float_digits(value, untouched)) << value;
        EXPECT_EQ(untouched.digits, 7u);
    }
}

// A list of floats is written number for number as the general
// shortest-digits search writes each widened to double: random bit
// patterns in every binade and around those the writer takes, the ends of
// each binade, floats of few significant bits (ties), powers of two and of
// ten and their neighbours, subnormals, both zeros and non-finite values,
// each of both signs.
TEST(WriteJsonNumber, FloatListsWriteWhatTheGeneralSearchWrites) {
    std::mt19937 bits(47);
    std::vector<uint32_t> patterns;
    for (uint32_t exponent = 0; exponent < 256; ++exponent) {
        const bool near = static_cast<int>(exponent) - 127 >= widened_float::kLowestBinade - 4 &&
                          static_cast<int>(exponent) - 127 <= widened_float::kHighestBinade + 4;
        for (int i = 0; i < (near ? 40000 : 2000); ++i) patterns.push_back((exponent << 23) | (bits() & 0x7FFFFF));
        for (uint32_t end = 0; end < 256; ++end) {
            patterns.push_back((exponent << 23) | end);
            patterns.push_back((exponent << 23) | (0x7FFFFF - end));
        }
        // Few significant bits: short binary fractions, whose scaled values
        // fall exactly half way between two candidates.
        for (uint32_t zeros = 1; zeros < 23; ++zeros) {
            for (int i = 0; i < 32; ++i) patterns.push_back((exponent << 23) | (bits() & (0x7FFFFFu << zeros) & 0x7FFFFF));
        }
    }
    for (int exponent = -45; exponent <= 38; ++exponent) {
        float around = std::strtof(("1e" + std::to_string(exponent)).c_str(), nullptr);
        for (int i = 0; i < 4; ++i) around = std::nextafter(around, 0.0f);
        for (int i = 0; i < 9; ++i, around = std::nextafter(around, std::numeric_limits<float>::infinity())) {
            uint32_t pattern;
            std::memcpy(&pattern, &around, sizeof pattern);
            patterns.push_back(pattern);
        }
    }
    for (uint32_t i = 0; i < 200; ++i) patterns.push_back(0x7FC00000u + i);  // NaNs
    std::vector<float> values;
    for (const uint32_t pattern : patterns) {
        for (const uint32_t sign : {0u, 0x80000000u}) {
            float value;
            const uint32_t signed_pattern = pattern | sign;
            std::memcpy(&value, &signed_pattern, sizeof value);
            values.push_back(value);
        }
    }
    std::shuffle(values.begin(), values.end(), bits);
    ASSERT_GT(values.size(), 4000000u);
    // Lists of 64, taken eight at a time where the processor can, and of
    // 7, taken one at a time everywhere.
    for (const std::size_t length : {std::size_t{64}, std::size_t{7}}) {
        std::string list(json_float_list_room(length), '#');
        for (std::size_t from = 0; from < values.size(); from += length) {
            const std::span<const float> block(values.data() + from, std::min(length, values.size() - from));
            std::string expected;
            for (std::size_t i = 0; i < block.size(); ++i) {
                if (i != 0) expected += ',';
                char one[json_number_room];
                expected.append(one, write_json_number_at(one, static_cast<double>(block[i])));
            }
            char* const end = write_json_float_list_at(list.data(), block);
            ASSERT_EQ(std::string_view(list.data(), static_cast<std::size_t>(end - list.data())), expected);
        }
    }
}

// Texts written before the exponent sign was fixed ("1e16") still read, to
// the same value that the signed text gives.
TEST(WriteJsonNumber, ReadersTakeExponentsWithAndWithoutPlusSign) {
    struct Case {
        const char* unsigned_text;
        double value;
    };
    const Case cases[] = {{"1e16", 1e16}, {"1.234e33", 1.234e33}, {"5e-324", 5e-324}, {"1.5e20", 1.5e20}};
    for (const auto& c : cases) {
        auto old_text = parse_json(c.unsigned_text);
        ASSERT_TRUE(old_text.has_value()) << c.unsigned_text;
        EXPECT_EQ(old_text->as_number()->as_f64(), c.value) << c.unsigned_text;
        const std::string written = number_text(c.value);
        EXPECT_NE(written.find(c.value < 1 ? "e-" : "e+"), std::string::npos) << written;
        auto new_text = parse_json(written);
        ASSERT_TRUE(new_text.has_value()) << written;
        EXPECT_EQ(new_text->as_number()->as_f64(), c.value) << written;
    }
}

TEST(WriteJsonNumber, Float32UsesItsOwnDigitsAndRange) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {100.0f, "100.0"},
        {1.5f, "1.5"},
        {0.1f, "0.1"},
        {1e-5f, "0.00001"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {1e16f, "1e+16"},
        {1.5e20f, "1.5e+20"},
        {-0.0f, "-0.0"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float32_text(c.value), c.text) << c.text;
}

TEST(WriteJsonNumber, Integers) {
    std::string out;
    write_json_number(out, std::numeric_limits<std::uint64_t>::max());
    out += ' ';
    write_json_number(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    write_json_number(out, std::uint16_t{0});
    out += ' ';
    write_json_number(out, -7);
    out += ' ';
    const __int128 i128_max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
    write_json_i128(out, i128_max);
    out += ' ';
    write_json_i128(out, -i128_max - 1);
    EXPECT_EQ(out,
              "18446744073709551615 -9223372036854775808 0 -7 "
              "170141183460469231731687303715884105727 -170141183460469231731687303715884105728");
}

TEST(WriteJsonString, EscapesQuotesBackslashesAndControlBytesOnly) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        // Escapes at the first and last byte, around a plain run.
        {"\"quoted\"", R"("\"quoted\"")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(WriteJsonString, EveryByteBelowTheNonAsciiRangeRoundTrips) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    all += "\xe2\x82\xac\xf4\x8f\xbf\xbf";
    std::string json;
    write_json_string(json, all);
    auto back = parse_json(json);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back->as_string(), all);
}

const char* const sample_document =
    R"({"a":1,"b":[1,-2.5,"x"],"c":{},"d":[],"e":{"f":null,"g":[true,{}]}})";

TEST(WriteJson, CompactKeepsInsertionOrderAndNoWhitespace) {
    auto document = parse_json(sample_document);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(to_json_string(*document), sample_document);

    JsonObject object;
    object.insert("b", 1);
    object.insert("a", JsonArray{});
    EXPECT_EQ(to_json_string(JsonValue(std::move(object))), R"({"b":1,"a":[]})");
    EXPECT_EQ(to_json_string(JsonValue(JsonObject{})), "{}");
}

// A value written on its own is appended as the writer writes it inside a
// document: scalars of every kind, and containers for contrast.
TEST(WriteJson, EachValueAloneAppendsWhatTheWriterWrites) {
    struct Case {
        JsonValue value;
        std::string json;
    };
    const Case cases[] = {
        {JsonValue(), "null"},
        {JsonValue(true), "true"},
        {JsonValue(false), "false"},
        {JsonValue(std::uint64_t{0}), "0"},
        {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {JsonValue(9223372036854775808.0), "9.223372036854776e+18"},
        {JsonValue(-0.0), "-0.0"},
        {JsonValue(1.5), "1.5"},
        {JsonValue(1e300), "1e+300"},
        {JsonValue(std::numeric_limits<double>::infinity()), "null"},
        {JsonValue(std::string("a\"b\\\n\x01\x1f\xc3\xa9\xf0\x9f\x98\x80", 13)),
         "\"a\\\"b\\\\\\n\\u0001\\u001f\xc3\xa9\xf0\x9f\x98\x80\""},
        {JsonValue(""), "\"\""},
        {JsonValue(JsonArray{1, "x", JsonObject{}}), "[1,\"x\",{}]"},
        {*parse_json(R"({"k":{"n":[-0.0,null]}})"), R"({"k":{"n":[-0.0,null]}})"},
    };
    for (const Case& c : cases) {
        std::string alone = "[";
        write_json(alone, c.value);
        EXPECT_EQ(alone, "[" + c.json);
        std::string inside;
        JsonWriter writer(inside);
        writer.begin_array();
        writer.value(c.value);
        writer.end_array();
        EXPECT_EQ(inside, "[" + c.json + "]");
    }
}

TEST(WriteJson, PrettyPutsEachMemberOnItsOwnLine) {
    auto document = parse_json(sample_document);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(to_json_pretty_string(*document),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    -2.5,\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": [],\n"
              "  \"e\": {\n"
              "    \"f\": null,\n"
              "    \"g\": [\n"
              "      true,\n"
              "      {}\n"
              "    ]\n"
              "  }\n"
              "}");
    EXPECT_EQ(to_json_pretty_string(JsonValue(JsonArray{1}), "\t"), "[\n\t1\n]");
    EXPECT_EQ(to_json_pretty_string(JsonValue("x")), "\"x\"");
}

// A record writer nested inside a document continues at the surrounding depth.
TEST(JsonWriter, StreamsRecordsAtTheSurroundingDepth) {
    std::string out = "[\n  ";
    JsonWriter writer(out, "  ", 1);
    writer.begin_object();
    writer.key("id");
    writer.number(std::uint64_t{7});
    writer.key("v");
    writer.begin_array();
    writer.float32(0.1f);
    writer.number(1e16);
    writer.int128(-1);
    writer.end_array();
    writer.key("s");
    writer.string("q\"");
    writer.end_object();
    EXPECT_EQ(out,
              "[\n"
              "  {\n"
              "    \"id\": 7,\n"
              "    \"v\": [\n"
              "      0.1,\n"
              "      1e+16,\n"
              "      -1\n"
              "    ],\n"
              "    \"s\": \"q\\\"\"\n"
              "  }");

    std::string compact;
    JsonWriter flat(compact);
    flat.begin_array();
    flat.null();
    flat.boolean(false);
    flat.begin_object();
    flat.key("k");
    flat.value(JsonValue(JsonArray{1, "a"}));
    flat.end_object();
    flat.end_array();
    EXPECT_EQ(compact, R"([null,false,{"k":[1,"a"]}])");
}

// A subtree handed to value() is written exactly as the same numbers written
// one by one.
TEST(JsonWriter, TreeValuesWriteLikeSingleCalls) {
    const JsonValue tree(JsonArray{1e16, JsonObject{}, -2.5e-7, std::uint64_t{7}});
    std::string from_tree;
    JsonWriter tree_writer(from_tree);
    tree_writer.value(tree);

    std::string one_by_one;
    JsonWriter writer(one_by_one);
    writer.begin_array();
    writer.number(1e16);
    writer.begin_object();
    writer.end_object();
    writer.number(-2.5e-7);
    writer.number(std::uint64_t{7});
    writer.end_array();

    EXPECT_EQ(from_tree, one_by_one);
    EXPECT_EQ(from_tree, "[1e+16,{},-2.5e-7,7]");
}

TEST(JsonWriter, EmptyContainersAreTwoCharactersInBothLayouts) {
    for (const JsonValue& empty : {JsonValue(JsonArray{}), JsonValue(JsonObject{})}) {
        const std::string compact = to_json_string(empty);
        EXPECT_EQ(compact.size(), 2u);
        EXPECT_EQ(to_json_pretty_string(empty), compact);
    }
    JsonObject nested;
    nested.insert("a", JsonArray{});
    nested.insert("b", JsonObject{});
    EXPECT_EQ(to_json_pretty_string(JsonValue(std::move(nested))), "{\n  \"a\": [],\n  \"b\": {}\n}");
}

TEST(JsonWriter, PrettyDocumentEndsAtItsClosingBrace) {
    JsonObject inner;
    inner.insert("k", JsonArray{1, 2});
    JsonObject doc;
    doc.insert("x", std::move(inner));
    const std::string text = to_json_pretty_string(JsonValue(std::move(doc)));
    EXPECT_EQ(text, "{\n  \"x\": {\n    \"k\": [\n      1,\n      2\n    ]\n  }\n}");
    EXPECT_EQ(text.back(), '}');
}

// A sink that accepts at most `per_write` bytes per write, nothing once
// `stop_after` bytes have arrived.
class TrickleSink final : public JsonByteSink {
public:
    TrickleSink(std::size_t per_write, std::size_t stop_after) : per_write_(per_write), stop_after_(stop_after) {}
    tl::expected<std::size_t, IoError> write(std::string_view bytes) override {
        ++writes;
        std::size_t n = bytes.size() < per_write_ ? bytes.size() : per_write_;
        if (got.size() >= stop_after_) n = 0;
        got.append(bytes.substr(0, n));
        return n;
    }
    std::string got;
    int writes = 0;

private:
    std::size_t per_write_;
    std::size_t stop_after_;
};

TEST(JsonWriterSink, PartialWritesAreRepeatedAndAZeroWriteFails) {
    const JsonValue doc(JsonArray{"abc", 1.5, JsonObject{}});
    TrickleSink trickle(2, SIZE_MAX);
    ASSERT_TRUE(write_json(trickle, doc).has_value());
    EXPECT_EQ(trickle.got, to_json_string(doc));

    TrickleSink stuck(100, 3);
    auto failed = write_json(stuck, doc);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), IoErrorKind::WriteZero);
    EXPECT_EQ(failed.error().text(), "failed to write whole buffer");
    // Nothing more is offered once a write failed.
    const int writes_at_failure = stuck.writes;
    JsonWriter writer(stuck);
    writer.begin_array();
    EXPECT_FALSE(writer.sink_status().has_value());
    writer.string("more");
    writer.end_array();
    EXPECT_EQ(stuck.writes, writes_at_failure + 1);
}

// One string whose whole document is `size` bytes: two quotes around it.
JsonValue document_of_size(std::uint64_t size) { return JsonValue(std::string(size - 2, 'x')); }

TEST(JsonWriterSink, StateBufferTakesExactlyItsCap) {
    StateByteBuffer at_cap;
    ASSERT_TRUE(write_json(at_cap, document_of_size(StateByteBuffer::kCapBytes)).has_value());
    EXPECT_EQ(at_cap.bytes().size(), StateByteBuffer::kCapBytes);
    EXPECT_EQ(at_cap.offered_total(), StateByteBuffer::kCapBytes);

    StateByteBuffer past_cap;
    auto failed = write_json(past_cap, document_of_size(StateByteBuffer::kCapBytes + 1));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(failed.error().text(), "external state byte limit exceeded");
    EXPECT_LE(past_cap.bytes().size(), StateByteBuffer::kCapBytes);
    EXPECT_EQ(past_cap.offered_total(), StateByteBuffer::kCapBytes + 1);
}

TEST(JsonWriterSink, StateBufferRefusesTheWriteThatCrossesTheCap) {
    StateByteBuffer buffer;
    auto written = write_to_sink(buffer, [](JsonWriter& out) {
        out.begin_array();
        out.string(std::string(StateByteBuffer::kCapBytes - 10, 'y'));
        out.string("0123456789");  // crosses the cap: refused whole
        out.end_array();
    });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), "external state byte limit exceeded");
    // "[" and the first string were taken; the crossing write left nothing.
    EXPECT_EQ(buffer.bytes().size(), StateByteBuffer::kCapBytes - 10 + 3);
    EXPECT_EQ(buffer.offered_total(), StateByteBuffer::kCapBytes - 10 + 3 + 13);
    // Past the cap the total stays there: a piece that would still fit is
    // refused too, so the held text never resumes after a gap.
    EXPECT_FALSE(buffer.write("]").has_value());
    EXPECT_EQ(buffer.bytes().size(), StateByteBuffer::kCapBytes - 10 + 3);
    EXPECT_EQ(buffer.offered_total(), StateByteBuffer::kCapBytes - 10 + 3 + 13 + 1);
}

}  // namespace
}  // namespace rerazuder::platform::json
