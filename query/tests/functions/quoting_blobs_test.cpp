// quote, hex, unhex, unistr, unistr_quote, soundex, random, randomblob and
// zeroblob as case tables over SqlValue, with the byte bound of every body
// whose result grows with its argument.

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "query/src/functions/blobs.h"
#include "query/src/functions/quoting.h"
#include "query/src/functions/text_bodies.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::Call;
using testing::outcome;
using T = TypeCode;

// Expected text goes through debug_text, the form in which outcome shows a text value. That keeps
// ok_text("NULL"), a four-letter text, distinct from kNull, the SQL NULL.
std::string ok_text(std::string_view v) { return "ok: " + debug_text(SqlValue::text(std::string(v))); }
const std::string kNull = "ok: NULL";

// For soundex, adjacent letters with the same code count once, and the first letter's own code
// takes part: the f of Pfister shares the code of P and is dropped, giving P236. The h in Ashcraft
// does separate s from c, so both give a 2, hence A226. Leading characters that are no letters are
// skipped, and input without a letter gives ?000.
TEST(QuotingBodies, QuoteHexUnhexUnistrSoundex) {
    const Call call;
    struct Case {
        // Filled while the table is built, so every body has already run before the loop compares
        // the first result.
        QueryResult<SqlValue> got;
        std::string expected;
    };
    Case cases[] = {
        {call.scalar(quote_body, {T::Null}, {SqlArg::null()}), ok_text("NULL")},
        {call.scalar(quote_body, {T::Utf8}, {SqlArg::text("it's")}), ok_text("'it''s'")},
        {call.scalar(quote_body, {T::Binary}, {SqlArg::blob(std::string_view("\x00\xAB", 2))}), ok_text("X'00AB'")},
        {call.scalar(quote_body, {T::Binary}, {SqlArg::blob("")}), ok_text("X''")},
        {call.scalar(quote_body, {T::Float64, T::Int64}, {SqlArg::float64(1.0), SqlArg::int64(9)}), ok_text("1")},
        {call.scalar(quote_body, {T::Float64}, {SqlArg::float64(1e21)}), ok_text("1000000000000000000000")},
        {call.scalar(quote_body, {T::Boolean}, {SqlArg::int64(1)}), ok_text("1")},
        {call.scalar(quote_body, {T::Decimal128}, {SqlArg::blob(decimal_blob(5))}), ok_text("")},
        {call.scalar(hex_upper_body, {T::Null}, {SqlArg::null()}), ok_text("")},
        {call.scalar(hex_upper_body, {T::Utf8}, {SqlArg::text("abc")}), ok_text("616263")},
        {call.scalar(hex_upper_body, {T::Float64}, {SqlArg::float64(1.5)}), ok_text("312E35")},
        {call.scalar(hex_upper_body, {T::Decimal128}, {SqlArg::blob(decimal_blob(5))}), ok_text("")},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text(" 4142 ")}), ok_text("AB")},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text("41 42")}), kNull},
        {call.scalar(unhex_body, {T::Utf8, T::Utf8}, {SqlArg::text("41-42"), SqlArg::text("-")}), ok_text("AB")},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text("414")}), kNull},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text("4G")}), kNull},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text("FF")}), kNull},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text("C3A9")}), ok_text("\xC3\xA9")},
        {call.scalar(unhex_body, {T::Utf8}, {SqlArg::text("")}), ok_text("")},
        {call.scalar(unhex_body, {T::Null}, {SqlArg::null()}), kNull},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\u0041\\+01F600\\\\")}), ok_text("A\xF0\x9F\x98\x80\\")},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\u00e9|\\00e9|\\U0001F600")}),
         ok_text("\xC3\xA9|\xC3\xA9|\xF0\x9F\x98\x80")},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\x")}), ok_text("x")},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("a\\")}), ok_text("a\\")},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\uD800")}), kNull},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\u12")}), kNull},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\U00110000")}), kNull},
        {call.scalar(unistr_body, {T::Utf8}, {SqlArg::text("\\be")}), kNull},
        {call.scalar(unistr_quote_body, {T::Utf8}, {SqlArg::text("a\nb'\\")}), ok_text("'a\\u000Ab''\\u005C'")},
        {call.scalar(unistr_quote_body, {T::Int64}, {SqlArg::int64(12)}), ok_text("'12'")},
        {call.scalar(unistr_quote_body, {T::Null}, {SqlArg::null()}), kNull},
        {call.scalar(soundex_body, {T::Utf8}, {SqlArg::text("Ashcraft")}), ok_text("A226")},
        {call.scalar(soundex_body, {T::Utf8}, {SqlArg::text("robert")}), ok_text("R163")},
        {call.scalar(soundex_body, {T::Utf8}, {SqlArg::text("Tymczak")}), ok_text("T522")},
        {call.scalar(soundex_body, {T::Utf8}, {SqlArg::text("Pfister")}), ok_text("P236")},
        {call.scalar(soundex_body, {T::Utf8}, {SqlArg::text("42lee")}), ok_text("L000")},
        {call.scalar(soundex_body, {T::Int64}, {SqlArg::int64(123)}), ok_text("?000")},
        {call.scalar(soundex_body, {T::Utf8}, {SqlArg::text("")}), ok_text("?000")},
        {call.scalar(soundex_body, {T::Null}, {SqlArg::null()}), kNull},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcome(cases[i].got), cases[i].expected) << i;
}

TEST(BlobBodies, LengthsAndDraws) {
    const Call call;
    struct Case {
        T type;
        SqlArg length;
        std::size_t bytes;
    };
    // A length below 1, a NULL or a text that is no number still gives one byte, never an empty
    // blob. A fraction is cut off, so 2.9 gives 2 bytes.
    const Case cases[] = {{T::Int64, SqlArg::int64(0), 1},  {T::Int64, SqlArg::int64(-1), 1},
                          {T::Null, SqlArg::null(), 1},     {T::Int64, SqlArg::int64(9), 9},
                          {T::Float64, SqlArg::float64(2.9), 2}, {T::Utf8, SqlArg::text("x"), 1},
                          {T::Boolean, SqlArg::int64(1), 1}};
    for (const Case& c : cases) {
        const auto random = call.scalar(randomblob_body, {c.type}, {c.length});
        const auto zero = call.scalar(zeroblob_body, {c.type}, {c.length});
        // Both results must hold a value before the lines below dereference them.
        ASSERT_TRUE(random && zero);
        EXPECT_EQ(random->kind(), SqlKind::Blob);
        EXPECT_EQ(random->bytes().size(), c.bytes);
        // Zero bytes can be compared in full; of the random blob only kind and size are
        // predictable.
        EXPECT_EQ(zero->bytes(), std::string(c.bytes, '\0'));
    }
    // A set drops duplicates, so one repeated draw would leave it with fewer than 1000 entries.
    std::set<std::int64_t> draws;
    for (int i = 0; i < 1000; ++i) {
        const auto value = call.scalar(random_body, {}, {});
        ASSERT_TRUE(value);
        // The smallest int64 is kept out of the draws; it is the one value whose absolute value
        // does not fit the type.
        EXPECT_NE(value->int64(), std::numeric_limits<std::int64_t>::min());
        draws.insert(value->int64());
    }
    // Each draw takes its own counter value.
    EXPECT_EQ(draws.size(), 1000u);
}

TEST(BlobBodies, GrowthPastTheByteLimitFailsBeforeAllocating) {
    // Not const, unlike in the other tests, since the byte limit is lowered partway through.
    Call call;
    auto message = [](std::string_view requested, std::string_view limit) {
        return "rerazuder error: execution resource limit exceeded for SQL function result bytes: requested " +
               std::string(requested) + ", limit " + std::string(limit);
    };
    // Success becomes a plain string, so an unexpected result shows up as a mismatch and error()
    // is not read where there is none.
    auto error_of = [](const QueryResult<SqlValue>& r) { return r ? std::string("no error") : to_string(r.error()); };
    EXPECT_EQ(error_of(call.scalar(zeroblob_body, {T::Float64}, {SqlArg::float64(1e12)})),
              message("1000000000000", "67108864"));
    // 4000000000 does not fit a signed 32-bit integer, so this also shows that the length is kept
    // in a wider type.
    EXPECT_EQ(error_of(call.scalar(randomblob_body, {T::Int64}, {SqlArg::int64(4'000'000'000)})),
              message("4000000000", "67108864"));
    // The limit itself is allowed: 67108864 bytes pass, and only more than that is refused.
    EXPECT_EQ(error_of(call.scalar(zeroblob_body, {T::Int64}, {SqlArg::int64(67'108'864)})), "no error");
    // Applies to every call from here on, so the cases that expect the default limit have to come
    // first.
    call.execution.value_byte_limit = 8;
    // Two digits for each of 5 bytes make 10.
    EXPECT_EQ(error_of(call.scalar(hex_upper_body, {T::Utf8}, {SqlArg::text("abcde")})), message("10", "8"));
    // Six digits for three bytes, plus X and two quotes, make 9.
    EXPECT_EQ(error_of(call.scalar(quote_body, {T::Binary}, {SqlArg::blob("abc")})), message("9", "8"));
    // Four quotes double to 8, and the enclosing pair makes 10.
    EXPECT_EQ(error_of(call.scalar(quote_body, {T::Utf8}, {SqlArg::text("''''")})), message("10", "8"));
    EXPECT_EQ(error_of(call.scalar(unistr_quote_body, {T::Utf8}, {SqlArg::text("\n\n")})), message("12", "8"));
}

}  // namespace
}  // namespace rerazuder::query::functions
