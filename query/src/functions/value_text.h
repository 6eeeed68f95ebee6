#pragma once

// The text and number conversions every function shares: the text form of
// numbers (shortest digits that read back, positional, never an exponent),
// the strict readings of text as an integer or a double (trimmed of Unicode
// white space, nothing else tolerated), dates and timestamps as text, and
// the calendar arithmetic under them (proleptic Gregorian, day 0 = 1970-01-01).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/include/values.h"

namespace rerazuder::query::functions {

// "NaN", "inf", "-inf"; otherwise "-" before a negative value (also "-0"),
// the shortest digits that read back as the same double, positional:
// 2.0 -> "2", 1e20 -> "100000000000000000000", 1.5e-7 -> "0.00000015".
std::string float64_text(double value);
// The same with the shortest digits of the 32-bit value (0.1f -> "0.1").
std::string float32_text(float value);

// Both readings first trim Unicode white space from both ends.
// Optional sign and ASCII digits, whole, within Int64; else nullopt.
std::optional<std::int64_t> text_to_int64(std::string_view text);
// Optional sign, then a decimal number (digits with an optional point, at
// least one digit, an optional exponent) or inf / infinity / nan in any
// case, whole; correctly rounded, overflow to an infinity. Else nullopt.
std::optional<double> text_to_double(std::string_view text);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};
CivilDate civil_from_days(std::int64_t days);

// "%Y-%m-%d": four-digit year, or a signed year outside 0..9999 ("-0001",
// "+10000"); empty outside the years -262143..262142.
std::string date32_text(std::int64_t days);
// "%Y-%m-%d %H:%M:%S" of a count of `per_second` units since the epoch
// (the seconds truncated toward zero, no fraction, UTC); empty outside the
// calendar.
std::string timestamp_text(std::int64_t count, std::int64_t per_second);

// Lower-case and upper-case hexadecimal digits of bytes, high nibble first.
std::string lower_hex(std::string_view bytes);
std::string upper_hex(std::string_view bytes);

// UTF-8 with every invalid sequence replaced by U+FFFD, once per maximal
// subpart (core's decoder; core::next_code_point reads one character).
inline std::string utf8_lossy_text(std::string_view bytes) { return core::utf8_lossy(bytes); }

// True when every byte is below 0x80. Such a text is valid UTF-8 with one
// character per byte, which lets the text functions work on bytes.
bool is_ascii(std::string_view bytes);
// The bytes themselves when they are ASCII, else utf8_lossy_text of them
// kept in `scratch`: a row's text is copied only when it needs mending.
std::string_view utf8_lossy_view(std::string_view bytes, std::string& scratch);

}  // namespace rerazuder::query::functions
