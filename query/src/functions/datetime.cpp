/*
 * Evaluates the SQL date and time functions on one row of arguments. Apart from timediff, which
 * reads two plain time values, they share one path: eval_datetime_args reads a base time, applies
 * the modifiers from left to right, and the body then formats or converts the resulting point. An
 * empty optional anywhere on that path becomes a SQL NULL, not an error. Parsing and calendar
 * limits belong to PointInTime and parse_time_text.
 */
#include "query/src/functions/datetime.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/include/values.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/date_parse.h"
#include "query/src/functions/value_text.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::functions {

namespace {

// Pairs the values with the call's types, the form in which the argument readers take a row.
RowArguments row_of(const CallContext& call, std::span<const SqlArg> args) { return RowArguments{args, call.types}; }

// Argument `index` read as a time value.
std::optional<PointInTime> parse_time_value(const RowArguments& row, std::size_t index) {
    if (!arg_is_present(row, index)) return PointInTime::now();
    // The numeric reading goes first, so a number is taken as Unix seconds and never reaches the
    // text forms.
    if (const auto number = arg_as_f64(row, index)) return PointInTime::from_unix_seconds(*number);
    const std::string text = arg_as_text(row, index).value_or(std::string());
    const std::string_view trimmed = core::trim_unicode_whitespace(text);
    // parse_time_text expects neither an empty text nor "now", so both are settled here.
    if (trimmed.empty() || sql::iequals(trimmed, "now")) return PointInTime::now();
    return parse_time_text(trimmed);
}

// The offset a "<number> <unit>" modifier names, in milliseconds.
std::optional<std::int64_t> offset_millis(std::string_view modifier) {
    const std::vector<std::string_view> pieces = core::split_unicode_whitespace(modifier);
    // Pieces after the second are not looked at, so "1 day later" is the same as "1 day".
    if (pieces.size() < 2) return std::nullopt;
    const auto number = text_to_double(pieces[0]);
    if (!number) return std::nullopt;
    std::string unit(pieces[1]);
    // Only lower-case plural marks come off: "Days" is a day, "DAYS" is not.
    while (!unit.empty() && unit.back() == 's') unit.pop_back();
    for (char& c : unit) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    double per_unit = 0;
    if (unit == "second") {
        per_unit = 1000.0;
    } else if (unit == "minute") {
        per_unit = 60'000.0;
    } else if (unit == "hour") {
        per_unit = 3'600'000.0;
    } else if (unit == "day") {
        per_unit = 86'400'000.0;
    } else {
        return std::nullopt;
    }
    // "1.5 hours" gives 5400000 ms. Parts of a millisecond are cut toward zero, so "-0.0005
    // seconds" shifts nothing.
    const double millis = std::trunc(*number * per_unit);
    if (std::isnan(millis)) return 0;
    // The bounds are tested before the cast, which is undefined for doubles outside 64 bits. A
    // saturated offset is about 107 billion days, so plus_millis returns none and the call gives
    // NULL.
    if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(millis);
}

// Argument `first` as a time value, changed by every later argument.
std::optional<PointInTime> eval_datetime_args(const RowArguments& row, std::size_t first) {
    std::optional<PointInTime> point = parse_time_value(row, first);
    // The loop stops as soon as the point is lost. Order matters: "start of day" then "1 hour"
    // gives 01:00:00, while the reverse gives 00:00:00.
    for (std::size_t i = first + 1; point && i < row.values.size(); ++i) {
        const auto text = arg_as_text(row, i);
        // A modifier that has no text reading leaves the point as it is.
        if (!text) continue;
        const std::string_view modifier = core::trim_unicode_whitespace(*text);
        if (modifier.empty() || sql::iequals(modifier, "unixepoch")) continue;
        if (sql::iequals(modifier, "start of day")) {
            point = point->start_of_day();
            continue;
        }
        const auto millis = offset_millis(modifier);
        // An unknown modifier clears the point, which ends the loop and turns the whole call into
        // NULL.
        point = millis ? point->plus_millis(*millis) : std::nullopt;
    }
    return point;
}

// Gives date32_text the signature that text_of takes as its writer.
std::string date_text(const PointInTime& point) { return date32_text(point.days()); }

// "HH:MM:SS" appended; written by hand, as this runs once per row.
void append_time(std::string& out, const PointInTime& point) {
    const std::int64_t s = point.second_of_day();
    // Second 45296 splits into 12, 34 and 56. Each part is below 100, so two digits are enough.
    const std::int64_t parts[] = {s / 3600, s / 60 % 60, s % 60};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out.push_back(':');
        out.push_back(static_cast<char>('0' + parts[i] / 10));
        out.push_back(static_cast<char>('0' + parts[i] % 10));
    }
}

std::string time_text(const PointInTime& point) {
    std::string out;
    append_time(out, point);
    return out;
}

std::string date_time_text(const PointInTime& point) {
    std::string out = date32_text(point.days());
    out.push_back(' ');
    append_time(out, point);
    return out;
}

// The common frame of date, time and datetime, which differ only in the writer passed in. The
// writer runs only when there is a point.
QueryResult<SqlValue> text_of(std::span<const SqlArg> args, const CallContext& call,
                              std::string (*write)(const PointInTime&)) {
    const auto point = eval_datetime_args(row_of(call, args), 0);
    if (!point) return SqlValue::null();
    return SqlValue::text(write(*point));
}

}  // namespace

QueryResult<SqlValue> date_body(const CallContext& call, std::span<const SqlArg> args) {
    return text_of(args, call, date_text);
}

QueryResult<SqlValue> time_body(const CallContext& call, std::span<const SqlArg> args) {
    return text_of(args, call, time_text);
}

QueryResult<SqlValue> datetime_body(const CallContext& call, std::span<const SqlArg> args) {
    return text_of(args, call, date_time_text);
}

QueryResult<SqlValue> julianday_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto point = eval_datetime_args(row_of(call, args), 0);
    if (!point) return SqlValue::null();
    // Built from whole seconds, so a fraction of a second is not seen. The epoch gives 2440587.5
    // and noon that day 2440588.0.
    return SqlValue::float64(point->julian_day());
}

QueryResult<SqlValue> unixepoch_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto point = eval_datetime_args(row_of(call, args), 0);
    if (!point) return SqlValue::null();
    // Rounds down before 1970 too: a time value of -1.5 is day -1, second 86398, and gives -2.
    return SqlValue::int64(point->unix_seconds());
}

QueryResult<SqlValue> strftime_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto format = arg_as_text(row, 0);
    if (!format) return SqlValue::null();
    // Time value and modifiers start after the format. With the format alone, index 1 is missing
    // and the clock is used.
    const auto point = eval_datetime_args(row, 1);
    if (!point) return SqlValue::null();
    const CivilDate date = civil_from_days(point->days());
    const std::int64_t s = point->second_of_day();
    const std::string text = utf8_lossy_text(*format);
    std::string out;
    // Going byte by byte is enough, because every byte of a multi-byte UTF-8 character is 0x80 or
    // above and cannot equal "%".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Also keeps the read of the next character inside the text.
        if (i + 1 == text.size()) return SqlValue::null();
        switch (text[i + 1]) {
            case '%': out.push_back('%'); break;
            // The width is a minimum and includes the sign: year 12345 stays whole and year -5 is
            // written "-005".
            case 'Y': out += fmt::format("{:04}", date.year); break;
            case 'm': out += fmt::format("{:02}", date.month); break;
            case 'd': out += fmt::format("{:02}", date.day); break;
            case 'H': out += fmt::format("{:02}", s / 3600); break;
            case 'M': out += fmt::format("{:02}", s / 60 % 60); break;
            case 'S': out += fmt::format("{:02}", s % 60); break;
            // Milliseconds are truncated, so 5 seconds and 999999999 ns prints "05.999" and never
            // rounds up to the next second.
            case 'f': out += fmt::format("{:02}.{:03}", s % 60, point->nanos() / 1'000'000); break;
            case 's': out += std::to_string(point->unix_seconds()); break;
            case 'J': out += float64_text(point->julian_day()); break;
            default:
                // Not a conversion: the "%" stays and the next character is
                // copied as any other.
                out.push_back('%');
                // Continues the outer loop and so skips the extra step below; the next character
                // gets a turn of its own.
                continue;
        }
        // Moves onto the conversion letter, and the loop's own step then moves past it.
        ++i;
    }
    return SqlValue::text(std::move(out));
}

QueryResult<SqlValue> timediff_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto a = parse_time_value(row, 0);
    // Each missing value reads the clock separately, so two of them can differ slightly.
    const auto b = parse_time_value(row, 1);
    if (!a || !b) return SqlValue::null();
    // Each side is cut to milliseconds before subtracting: 2.0005 and 1.9999 give 1000 + 0 - 999 =
    // 1 ms, though the exact gap is 0.6 ms. The supported years keep the product well inside 64
    // bits.
    const std::int64_t millis = (a->unix_seconds() - b->unix_seconds()) * 1000 + a->nanos() / 1'000'000 -
                                b->nanos() / 1'000'000;
    return SqlValue::float64(static_cast<double>(millis) / 1000.0);
}

}  // namespace rerazuder::query::functions
