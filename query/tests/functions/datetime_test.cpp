// The date parser and the date and time functions' row bodies as case
// tables over SqlValue: the text forms, the lenient matcher, the modifiers,
// the calendar's extremes and strftime's conversions.

#include <gtest/gtest.h>

#include <string>

#include "query/src/functions/date_parse.h"
#include "query/src/functions/datetime.h"
#include "query/src/functions/value_text.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

using testing::Call;
using testing::outcome;
using T = TypeCode;

// Runs date texts through parse_time_text, and typed arguments through the date and time bodies,
// and compares what comes back as plain strings. The body tables print each result with outcome,
// so a value, a NULL and an error all meet one string comparison; ok_text and kNull build the
// expected side in the same form. The parser tables instead turn the parsed point back into a
// timestamp, with an empty string for a refused text. The last test depends on the clock, so it
// compares days with a tolerance rather than fixed texts.
std::string text_of(const QueryResult<SqlValue>& r) { return outcome(r); }
// Goes through debug_text instead of writing the quotes by hand, so the expected string follows
// whatever form the value printer gives a text.
std::string ok_text(std::string_view v) { return "ok: " + debug_text(SqlValue::text(std::string(v))); }
// NULL is a successful result here, hence the "ok: " in front: an unreadable date must give this
// and not an error.
const std::string kNull = "ok: NULL";

TEST(DateParse, TextFormsAndTheLenientMatcher) {
    struct Case {
        const char* text;
        // Printed in whole seconds and in UTC, so a zone in the input has already been applied.
        const char* datetime;  // "" when none
    };
    // An offset is subtracted to reach UTC: 03:04:05+02:00 becomes 01:04:05, and 23:30:00 at minus
    // one hour becomes 00:30:00 on the next day. That minus is the three-byte U+2212 sign, and its
    // literal is split because a hex escape would otherwise swallow the digits 01 after it. A time
    // alone falls on 1970-01-01. A text that is just a number counts as Unix seconds, and -1.5
    // shows as 23:59:58 because the second is floored to -2, not cut to -1.
    const Case cases[] = {
        {"2024-01-02 03:04:05", "2024-01-02 03:04:05"},
        {"2024-01-02T03:04:05", "2024-01-02 03:04:05"},
        {"2024-01-02", "2024-01-02 00:00:00"},
        {"12:34:56", "1970-01-01 12:34:56"},
        {"2024-01-02T03:04:05+02:00", "2024-01-02 01:04:05"},
        {"2024-01-02t03:04:05z", "2024-01-02 03:04:05"},
        {"2024-01-02 23:30:00\xE2\x88\x92" "01:00", "2024-01-03 00:30:00"},
        {"2024-01-02T03:04:05+24:00", ""},
        // One-digit fields, blanks before numeric fields, a pattern blank
        // matching none or many.
        {"2024-1-2", "2024-01-02 00:00:00"},
        {"2024- 1- 2", "2024-01-02 00:00:00"},
        {"2024-01-0203:04:05", "2024-01-02 03:04:05"},
        {"2024-01-02   03:04:05", "2024-01-02 03:04:05"},
        {"24-01-02", "0024-01-02 00:00:00"},
        {"+10000-01-01", "+10000-01-01 00:00:00"},
        {"-0001-12-31", "-0001-12-31 00:00:00"},
        // Neither fractions nor missing seconds without a zone.
        {"2024-01-02 03:04:05.250", ""},
        {"2024-01-02 03:04", ""},
        {"2024-02-30", ""},
        {"2023-02-29", ""},
        {"2024-02-29", "2024-02-29 00:00:00"},
        {"garbage", ""},
        {"1700000000", "2023-11-14 22:13:20"},
        {"-1.5", "1969-12-31 23:59:58"},
        // The calendar's ends and one year beyond each.
        {"-262143-01-01 00:00:00", "-262143-01-01 00:00:00"},
        {"+262142-12-31 23:59:59", "+262142-12-31 23:59:59"},
        // Without a sign the year has at most four digits.
        {"262142-12-31 23:59:59", ""},
        {"-262144-12-31", ""},
        {"+262143-01-01", ""},
        {"+99999999999999999999-01-01", ""},
    };
    for (const Case& c : cases) {
        const auto point = parse_time_text(c.text);
        // Only unix_seconds is printed, so a fraction the parser kept does not show in this table.
        const std::string got =
            point ? timestamp_text(point->unix_seconds(), 1) : std::string();
        EXPECT_EQ(got, c.datetime) << c.text;
    }
}

// 9.3e18 lies just beyond the int64 limit of about 9.22e18, where casting a double to an integer
// is undefined in C++. The range therefore has to be tested before the conversion, on both sides
// of zero.
TEST(DateParse, UnixSecondsAndOffsetsSaturateIntoNone) {
    EXPECT_FALSE(PointInTime::from_unix_seconds(9.3e18));
    EXPECT_FALSE(PointInTime::from_unix_seconds(-9.3e18));
    EXPECT_FALSE(PointInTime::from_unix_seconds(1e300));
    const auto start = PointInTime::from_unix_seconds(0);
    ASSERT_TRUE(start);
    // The largest count of milliseconds is about 292 million years, far past the year 262142 that
    // ends the calendar, so the step must give nothing instead of a wrapped date.
    EXPECT_FALSE(start->plus_millis(std::numeric_limits<std::int64_t>::max()));
    // The minimum has no positive counterpart in int64, so code that negates the step before
    // subtracting it would overflow here.
    EXPECT_FALSE(start->plus_millis(std::numeric_limits<std::int64_t>::min()));
    const auto back = start->plus_millis(-1);
    ASSERT_TRUE(back);
    // One millisecond before the epoch is second -1 plus 999,000,000 nanoseconds: the second moves
    // down and the nanoseconds count forward from it.
    EXPECT_EQ(back->unix_seconds(), -1);
    EXPECT_EQ(back->nanos(), 999'000'000);
}

TEST(DateTimeBodies, ResultsOfTheSevenFunctions) {
    const Call call;
    struct Case {
        // Filled while the array is being built, so the bodies have all run before the loop
        // compares the first row.
        QueryResult<SqlValue> got;
        std::string expected;
    };
    // Modifiers apply from left to right: 10:00:00 less 90 minutes plus 30 seconds is 08:30:30.
    // Matching is uneven, and the rows pin that: "START OF DAY" works but a doubled blank inside
    // it gives NULL; "Days" works but "DAYS" does not; words after the unit are ignored. julianday
    // drops the .9 of a second, while timediff keeps 0.25. In strftime "%%" becomes one percent
    // sign, %Q and %j stay as written, and a lone percent at the end gives NULL. %Y pads to four
    // characters with the sign counted, so year -1 is "-001".
    Case cases[] = {
        {call.scalar(datetime_body, {T::Int64}, {SqlArg::int64(1700000000)}), ok_text("2023-11-14 22:13:20")},
        {call.scalar(datetime_body, {T::Float64}, {SqlArg::float64(1700000000.0)}), ok_text("2023-11-14 22:13:20")},
        {call.scalar(datetime_body, {T::Float64}, {SqlArg::float64(9.3e18)}), kNull},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-31"), SqlArg::text("+1 day")}),
         ok_text("2024-02-01")},
        {call.scalar(datetime_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01 10:00:00"), SqlArg::text("+1.5 hours")}),
         ok_text("2024-01-01 11:30:00")},
        {call.scalar(datetime_body, {T::Utf8, T::Utf8, T::Utf8},
                     {SqlArg::text("2024-01-01 10:00:00"), SqlArg::text("-90 minutes"), SqlArg::text("+30 seconds")}),
         ok_text("2024-01-01 08:30:30")},
        {call.scalar(datetime_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-03-05 17:45:10"), SqlArg::text("START OF DAY")}),
         ok_text("2024-03-05 00:00:00")},
        {call.scalar(datetime_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-03-05 17:45:10"), SqlArg::text("start  of day")}),
         kNull},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("+1 month")}), kNull},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("+1")}), kNull},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("+2 DAYS")}), kNull},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("  +2   Days  ")}),
         ok_text("2024-01-03")},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("+2 days extra")}),
         ok_text("2024-01-03")},
        {call.scalar(date_body, {T::Utf8, T::Null, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::null(), SqlArg::text("unixepoch")}),
         ok_text("2024-01-01")},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("+1e30 days")}), kNull},
        {call.scalar(date_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01"), SqlArg::text("+inf days")}), kNull},
        {call.scalar(time_body, {T::Utf8}, {SqlArg::text("12:34:56")}), ok_text("12:34:56")},
        {call.scalar(date_body, {T::Utf8}, {SqlArg::text("12:34:56")}), ok_text("1970-01-01")},
        {call.scalar(date_body, {T::Boolean}, {SqlArg::int64(1)}), ok_text("1970-01-01")},
        {call.scalar(date_body, {T::Utf8}, {SqlArg::text("+10000-01-01")}), ok_text("+10000-01-01")},
        {call.scalar(julianday_body, {T::Utf8}, {SqlArg::text("2000-01-01 12:00:00")}),
         "ok: " + debug_text(SqlValue::float64(2451545.0))},
        {call.scalar(julianday_body, {T::Utf8}, {SqlArg::text("2000-01-01 12:00:00.9Z")}),
         "ok: " + debug_text(SqlValue::float64(2451545.0))},
        {call.scalar(unixepoch_body, {T::Utf8}, {SqlArg::text("1970-01-02")}), "ok: " + debug_text(SqlValue::int64(86400))},
        {call.scalar(timediff_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-02"), SqlArg::text("2024-01-01")}),
         "ok: " + debug_text(SqlValue::float64(86400.0))},
        {call.scalar(timediff_body, {T::Utf8, T::Utf8}, {SqlArg::text("2024-01-01T00:00:00.250Z"), SqlArg::text("2024-01-01")}),
         "ok: " + debug_text(SqlValue::float64(0.25))},
        {call.scalar(timediff_body, {T::Utf8, T::Utf8}, {SqlArg::text("x"), SqlArg::text("2024-01-01")}), kNull},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%Y-%m-%d %H:%M:%S"), SqlArg::text("2024-07-04 05:06:07")}),
         ok_text("2024-07-04 05:06:07")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%J"), SqlArg::text("2000-01-01")}), ok_text("2451544.5")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%J"), SqlArg::text("2000-01-01 12:00:00")}),
         ok_text("2451545")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%s"), SqlArg::text("1969-12-31 23:59:59")}), ok_text("-1")},
        {call.scalar(strftime_body, {T::Utf8, T::Float64}, {SqlArg::text("%f"), SqlArg::float64(-1.5)}), ok_text("58.500")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%f"), SqlArg::text("2024-01-02T03:04:05.250Z")}),
         ok_text("05.250")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%Q%%%j"), SqlArg::text("now")}), ok_text("%Q%%j")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("abc%"), SqlArg::text("now")}), kNull},
        {call.scalar(strftime_body, {T::Null, T::Utf8}, {SqlArg::null(), SqlArg::text("now")}), kNull},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%Y"), SqlArg::text("+10000-01-01")}), ok_text("10000")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%Y"), SqlArg::text("-1-01-01")}), ok_text("-001")},
        {call.scalar(strftime_body, {T::Utf8, T::Utf8}, {SqlArg::text("%Y|%m|%d"), SqlArg::text("-262143-01-01")}),
         ok_text("-262143|01|01")},
    };
    // The rows carry no label, so the index is what identifies a failing one; inserting a row
    // shifts the numbers after it.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(text_of(cases[i].got), cases[i].expected) << i;
}

TEST(DateTimeBodies, TheCurrentTimeStandsForMissingNullEmptyAndNow) {
    const Call call;
    // Read before the loop, so that each later reading can only fall on the same day or a later
    // one.
    const auto today = call.scalar(date_body, {}, {});
    ASSERT_TRUE(today);
    ASSERT_EQ(today->kind(), SqlKind::Text);
    // Blanks around the word and its letter case must not matter, hence "  NOW ".
    for (const SqlArg& arg : {SqlArg::null(), SqlArg::text(""), SqlArg::text("  NOW ")}) {
        // The declared type has to agree with the carried value, so a null argument is declared
        // Null and the texts Utf8.
        const auto got = call.scalar(date_body, {arg.is_null() ? T::Null : T::Utf8}, {arg});
        ASSERT_TRUE(got);
        // The clock may pass midnight between the readings; then only a day apart.
        const auto a = parse_time_text(std::string(got->bytes()));
        // Parsed back into day numbers, because the distance between two date texts cannot be read
        // off the strings at a month's end.
        const auto b = parse_time_text(std::string(today->bytes()));
        ASSERT_TRUE(a && b);
        EXPECT_LE(a->days() - b->days(), 1);
        EXPECT_GE(a->days(), b->days());
    }
    // A decimal has no reading: the current time as well.
    const auto decimal = call.scalar(date_body, {T::Decimal128}, {SqlArg::blob(decimal_blob(1))});
    ASSERT_TRUE(decimal);
    // Only the kind is checked, since the text changes with the day of the run.
    EXPECT_EQ(decimal->kind(), SqlKind::Text);
}

}  // namespace
}  // namespace rerazuder::query::functions
