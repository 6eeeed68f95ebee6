// The text function bodies and the callable like() as case tables over
// `SqlValue`, with the traps: invalid UTF-8, Int64 extremes in substr and
// char, and results meeting the statement byte limit.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "query/src/functions/case_mapping.h"
#include "query/src/functions/pattern_match.h"
#include "query/src/functions/text_bodies.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::Call;
using testing::outcome;
using T = TypeCode;

std::string ok_text(std::string text) { return "ok: " + debug_text(SqlValue::text(std::move(text))); }
std::string ok_int(std::int64_t v) { return "ok: " + debug_text(SqlValue::int64(v)); }
std::string ok_null() { return "ok: " + debug_text(SqlValue::null()); }

SqlArg s(std::string_view text) { return SqlArg::text(text); }
SqlArg i(std::int64_t v) { return SqlArg::int64(v); }
const SqlArg kNull = SqlArg::null();

struct Case {
    const char* name;
    QueryResult<SqlValue> got;
    std::string expected;
};

void check(const Case* cases, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(outcome(cases[k].got), cases[k].expected) << cases[k].name;
}

TEST(TextFunctions, CharConcatInstrLengthAndTypeof) {
    const Call call;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"char skips NULL, negatives, surrogates, above U+10FFFF",
         call.scalar(char_body, {T::Int64, T::Null, T::Int64, T::Int64, T::Int64, T::Int64},
                     {i(72), kNull, i(105), i(-1), i(55296), i(1114112)}),
         ok_text("Hi")},
        {"char takes the low 32 bits", call.scalar(char_body, {T::Int64}, {i(4294967368)}), ok_text("H")},
        {"char of extremes", call.scalar(char_body, {T::Int64, T::Int64}, {i(max), i(std::numeric_limits<std::int64_t>::min())}),
         ok_text(std::string("\0", 1))},
        {"char truncates a real", call.scalar(char_body, {T::Float64}, {SqlArg::float64(65.9)}), ok_text("A")},
        {"char reads integer text", call.scalar(char_body, {T::Utf8}, {s("66")}), ok_text("B")},
        {"char of a boolean", call.scalar(char_body, {T::Boolean}, {i(1)}), ok_text("")},
        {"concat", call.scalar(concat_body, {T::Utf8, T::Null, T::Int64, T::Float64}, {s("a"), kNull, i(1), SqlArg::float64(2.5)}),
         ok_text("a12.5")},
        {"concat_ws drops NULLs", call.scalar(concat_ws_body, {T::Utf8, T::Utf8, T::Null, T::Utf8}, {s("-"), s("a"), kNull, s("b")}),
         ok_text("a-b")},
        {"concat_ws NULL separator", call.scalar(concat_ws_body, {T::Null, T::Utf8}, {kNull, s("a")}), ok_null()},
        {"concat_ws separator alone", call.scalar(concat_ws_body, {T::Utf8}, {s("-")}), ok_text("")},
        {"instr counts characters", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("héllo"), s("l")}), ok_int(3)},
        {"instr empty needle", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s(""), s("")}), ok_int(1)},
        {"instr none", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("abc"), s("d")}), ok_int(0)},
        {"instr NULL", call.scalar(instr_body, {T::Null, T::Utf8}, {kNull, s("a")}), ok_null()},
        {"instr one argument", call.scalar(instr_body, {T::Utf8}, {s("abc")}), ok_null()},
        {"instr after invalid UTF-8", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("\xff\xfe" "a"), s("a")}), ok_int(3)},
        {"length characters", call.scalar(length_body, {T::Utf8}, {s("héllo")}), ok_int(5)},
        {"octet_length bytes", call.scalar(octet_length_body, {T::Utf8}, {s("héllo")}), ok_int(6)},
        {"length of a blob", call.scalar(length_body, {T::Binary}, {SqlArg::blob(std::string_view("\x00\x01", 2))}), ok_int(2)},
        {"length invalid UTF-8 per subpart", call.scalar(length_body, {T::Utf8}, {s("\xff" "a")}), ok_int(2)},
        {"octet_length of replaced bytes", call.scalar(octet_length_body, {T::Utf8}, {s("\xff" "a")}), ok_int(4)},
        {"length of a number", call.scalar(length_body, {T::Int64}, {i(-12)}), ok_int(3)},
        {"length of 1.0", call.scalar(length_body, {T::Float64}, {SqlArg::float64(1.0)}), ok_int(1)},
        {"length of TRUE", call.scalar(length_body, {T::Boolean}, {i(1)}), ok_int(1)},
        {"length NULL", call.scalar(length_body, {T::Null}, {kNull}), ok_null()},
        {"typeof real", call.scalar(typeof_body, {T::Float64}, {SqlArg::float64(1.5)}), ok_text("real")},
        {"typeof boolean", call.scalar(typeof_body, {T::Boolean}, {i(1)}), ok_text("integer")},
        {"typeof blob", call.scalar(typeof_body, {T::Binary}, {SqlArg::blob("x")}), ok_text("blob")},
        {"typeof date", call.scalar(typeof_body, {T::Date32}, {i(3)}), ok_text("text")},
        {"typeof NULL", call.scalar(typeof_body, {T::Utf8}, {kNull}), ok_text("null")},
        {"typeof unreadable", call.scalar(typeof_body, {T::Utf8}, {i(3)}), ok_null()},
        {"unicode", call.scalar(unicode_body, {T::Utf8}, {s("€uro")}), ok_int(8364)},
        {"unicode of a number", call.scalar(unicode_body, {T::Int64}, {i(65)}), ok_int(54)},
        {"unicode empty", call.scalar(unicode_body, {T::Utf8}, {s("")}), ok_null()},
    };
    check(cases, std::size(cases));
}

TEST(TextFunctions, SubstrReplaceAndTrims) {
    const Call call;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"substr start 0", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abc"), i(0), i(2)}), ok_text("ab")},
        {"substr negative length", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abcdef"), i(2), i(-1)}),
         ok_text("")},
        {"substr to end", call.scalar(substr_body, {T::Utf8, T::Int64}, {s("abcdef"), i(2)}), ok_text("bcdef")},
        {"substr NULL length", call.scalar(substr_body, {T::Utf8, T::Int64, T::Null}, {s("abcdef"), i(2), kNull}),
         ok_text("bcdef")},
        {"substr from the end", call.scalar(substr_body, {T::Utf8, T::Int64}, {s("abcdef"), i(-2)}), ok_text("ef")},
        {"substr clamped start", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abc"), i(-5), i(2)}),
         ok_text("ab")},
        {"substr past the end", call.scalar(substr_body, {T::Utf8, T::Int64}, {s("abcdef"), i(10)}), ok_text("")},
        {"substr by characters", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("añb"), i(2), i(1)}),
         ok_text("ñ")},
        {"substr at Int64 extremes", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abc"), i(min), i(max)}),
         ok_text("abc")},
        {"substr max start", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abc"), i(max), i(max)}),
         ok_text("")},
        {"substr 1 max length", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abc"), i(2), i(max)}),
         ok_text("bc")},
        {"substr no start", call.scalar(substr_body, {T::Utf8}, {s("abc")}), ok_null()},
        {"substr text start", call.scalar(substr_body, {T::Utf8, T::Utf8}, {s("abc"), s("2.5")}), ok_null()},
        {"substr of invalid UTF-8", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("\xff" "ab"), i(1), i(2)}),
         ok_text("\xef\xbf\xbd" "a")},
        {"replace no overlap", call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("aaa"), s("aa"), s("b")}),
         ok_text("ba")},
        {"replace grows", call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("abca"), s("a"), s("xy")}),
         ok_text("xybcxy")},
        {"replace empty pattern", call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("abc"), s(""), s("x")}),
         ok_text("abc")},
        {"replace NULL replacement", call.scalar(replace_body, {T::Utf8, T::Utf8, T::Null}, {s("abc"), s(""), kNull}),
         ok_null()},
        {"replace two arguments", call.scalar(replace_body, {T::Utf8, T::Utf8}, {s("abc"), s("b")}), ok_null()},
        {"trim spaces", call.scalar(trim_body, {T::Utf8}, {s("  x  ")}), ok_text("x")},
        {"trim keeps a tab", call.scalar(trim_body, {T::Utf8}, {s("\tx ")}), ok_text("\tx")},
        {"trim a set", call.scalar(trim_body, {T::Utf8, T::Utf8}, {s("xxaxx"), s("x")}), ok_text("a")},
        {"ltrim a set", call.scalar(ltrim_body, {T::Utf8, T::Utf8}, {s("abcba"), s("ab")}), ok_text("cba")},
        {"rtrim a set", call.scalar(rtrim_body, {T::Utf8, T::Utf8}, {s("abcba"), s("ab")}), ok_text("abc")},
        {"trim NULL set", call.scalar(trim_body, {T::Utf8, T::Null}, {s("  x  "), kNull}), ok_text("x")},
        {"trim empty set", call.scalar(trim_body, {T::Utf8, T::Utf8}, {s("abc"), s("")}), ok_text("abc")},
        {"trim by whole character", call.scalar(trim_body, {T::Utf8, T::Utf8}, {s("éaé"), s("\xc3")}), ok_text("éaé")},
        {"trim multi-byte member", call.scalar(trim_body, {T::Utf8, T::Utf8}, {s("éaé"), s("é")}), ok_text("a")},
    };
    check(cases, std::size(cases));
}

TEST(TextFunctions, FullCaseMappings) {
    const Call call;
    const Case cases[] = {
        {"upper sharp s", call.scalar(upper_body, {T::Utf8}, {s("straße")}), ok_text("STRASSE")},
        {"lower final sigma", call.scalar(lower_body, {T::Utf8}, {s("ΟΔΟΣ")}), ok_text("οδος")},
        {"lower sigma inside a word", call.scalar(lower_body, {T::Utf8}, {s("ΣΑΣ ΣΑ")}), ok_text("σας σα")},
        {"upper of invalid UTF-8", call.scalar(upper_body, {T::Utf8}, {s("a\xff")}), ok_text("A\xef\xbf\xbd")},
        {"lower NULL", call.scalar(lower_body, {T::Null}, {kNull}), ok_null()},
        {"extra arguments ignored", call.scalar(lower_body, {T::Utf8, T::Utf8}, {s("A"), s("B")}), ok_text("a")},
    };
    check(cases, std::size(cases));
    // The tables come from ICU 72's Unicode 15.0; a change of version is a
    // change of answers.
    EXPECT_EQ(case_mapping_unicode_version(), "15.0");
}

// ASCII text is worked on as bytes; text with other characters beside it
// must give what the character-wise reading gives.
TEST(TextFunctions, AsciiAndOtherTextAgree) {
    Call call;
    call.execution.value_byte_limit = 8;
    const Case cases[] = {
        {"instr ASCII", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("xxabab"), s("ab")}), ok_int(3)},
        {"instr other needle in ASCII", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("abc"), s("é")}), ok_int(0)},
        {"instr ASCII needle after é", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("éab"), s("ab")}), ok_int(2)},
        {"instr U+FFFD needle", call.scalar(instr_body, {T::Utf8, T::Utf8}, {s("a\xef\xbf\xbd"), s("\xff")}), ok_int(2)},
        {"length ASCII", call.scalar(length_body, {T::Utf8}, {s("abcdefghijklmnopqrstuvwxyz")}), ok_int(26)},
        {"octet_length ASCII", call.scalar(octet_length_body, {T::Utf8}, {s("abc")}), ok_int(3)},
        {"substr ASCII", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abcdefghijklmnopq"), i(2), i(5)}),
         ok_text("bcdef")},
        {"substr ASCII from the end", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("abcdef"), i(-3), i(2)}),
         ok_text("de")},
        {"substr after é", call.scalar(substr_body, {T::Utf8, T::Int64, T::Int64}, {s("éabcdef"), i(2), i(5)}),
         ok_text("abcde")},
        {"replace ASCII", call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("banana"), s("a"), s("")}),
         ok_text("bnn")},
        {"replace mends the text", call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("\xff"), s("x"), s("y")}),
         ok_text("\xef\xbf\xbd")},
        {"upper ASCII", call.scalar(upper_body, {T::Utf8}, {s("aZ@[`{z")}), ok_text("AZ@[`{Z")},
        {"lower ASCII", call.scalar(lower_body, {T::Utf8}, {s("Az@[`{Z")}), ok_text("az@[`{z")},
        {"upper at the byte limit", call.scalar(upper_body, {T::Utf8}, {s("abcdefgh")}), ok_text("ABCDEFGH")},
        {"upper ASCII with é", call.scalar(upper_body, {T::Utf8}, {s("éa")}), ok_text("ÉA")},
    };
    check(cases, std::size(cases));
    const auto over = call.scalar(upper_body, {T::Utf8}, {s("abcdefghi")});
    ASSERT_FALSE(over);
    EXPECT_TRUE(to_string(over.error()).starts_with(
        "rerazuder error: execution resource limit exceeded for SQL function result bytes"))
        << to_string(over.error());
}

TEST(TextFunctions, GrowingResultsMeetTheByteLimit) {
    Call call;
    call.execution.value_byte_limit = 8;
    const std::string expected_prefix = "rerazuder error: execution resource limit exceeded for SQL function result bytes";
    const QueryResult<SqlValue> grown[] = {
        call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("aaa"), s("a"), s("bbb")}),
        call.scalar(concat_ws_body, {T::Utf8, T::Utf8, T::Utf8}, {s("-----"), s("ab"), s("cd")}),
        call.scalar(upper_body, {T::Utf8}, {s("ßßßßß")}),
    };
    for (const auto& result : grown) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(to_string(result.error()).starts_with(expected_prefix)) << to_string(result.error());
    }
    EXPECT_EQ(outcome(call.scalar(replace_body, {T::Utf8, T::Utf8, T::Utf8}, {s("aaa"), s("a"), s("bb")})),
              ok_text("bbbbbb"));
}

TEST(TextFunctions, CallableLikeIsPatternFirstWithAsciiFolding) {
    const Call call;
    const Case cases[] = {
        {"folds ASCII", call.scalar(like_call_body, {T::Utf8, T::Utf8}, {s("a%"), s("ABC")}), ok_int(1)},
        {"underscore", call.scalar(like_call_body, {T::Utf8, T::Utf8}, {s("A_C"), s("abc")}), ok_int(1)},
        {"no folding outside ASCII", call.scalar(like_call_body, {T::Utf8, T::Utf8}, {s("é"), s("É")}), ok_int(0)},
        {"escape", call.scalar(like_call_body, {T::Utf8, T::Utf8, T::Utf8}, {s("10\\%"), s("10%"), s("\\")}), ok_int(1)},
        {"escaped wildcard is literal", call.scalar(like_call_body, {T::Utf8, T::Utf8, T::Utf8}, {s("10\\%"), s("100"), s("\\")}),
         ok_int(0)},
        {"NULL escape is none", call.scalar(like_call_body, {T::Utf8, T::Utf8, T::Null}, {s("a%"), s("abc"), kNull}), ok_int(1)},
        {"longer escape uses its first", call.scalar(like_call_body, {T::Utf8, T::Utf8, T::Utf8}, {s("a!%"), s("a%"), s("!x")}),
         ok_int(1)},
        {"NULL text", call.scalar(like_call_body, {T::Utf8, T::Null}, {s("a%"), kNull}), ok_null()},
        {"empty both", call.scalar(like_call_body, {T::Utf8, T::Utf8}, {s(""), s("")}), ok_int(1)},
        {"underscore needs one", call.scalar(like_call_body, {T::Utf8, T::Utf8}, {s("_"), s("")}), ok_int(0)},
        {"the operator stays case-sensitive", call.scalar(like_body, {T::Utf8, T::Utf8}, {s("ABC"), s("a%")}), ok_int(0)},
    };
    check(cases, std::size(cases));
}

}  // namespace
}  // namespace rerazuder::query::functions
