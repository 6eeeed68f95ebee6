/*
 * Reads times from text or from Unix seconds into a UTC day number, second of day and nanosecond.
 * The text scanners hand one cursor along by reference and fill a Fields, which point_of validates
 * before it becomes a PointInTime. parse_time_text orders the attempts: strict RFC 3339, then
 * looser patterns, then a plain number. Failure travels as an empty optional, with no message
 * saying which step refused.
 */
#include "query/src/functions/date_parse.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/include/values.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Day numbers of the same first and last years that point_of tests, so the two sets of limits have
// to change together.
const std::int64_t kFirstDay = days_from_civil(-262143, 1, 1);
const std::int64_t kLastDay = days_from_civil(262142, 12, 31);

// Division in C++ truncates toward zero, which would put times before 1970 on the wrong day. For
// -1 and 86400 the quotient is 0 with remainder -1, so q drops to -1, the day before the epoch. b
// must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table directly, so it must already be known to lie in 1..12.
unsigned days_in_month(std::int64_t year, std::int64_t month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap_year(year)) return 29;
    return kDays[month - 1];
}

// A calendar date and time of day as read from text, before validation.
struct Fields {
    // A pattern that leaves fields out keeps these values, so a date alone means midnight. The
    // wide signed type lets an absurd year be carried to point_of and refused there.
    std::int64_t year = 1970;
    std::int64_t month = 1;
    std::int64_t day = 1;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t nanos = 0;
};

std::optional<PointInTime> point_of(const Fields& f) {
    // The month test stands before days_in_month, whose table lookup relies on it. Hour, minute
    // and second need no lower bound, because only the year reader accepts a sign.
    if (f.year < -262143 || f.year > 262142 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > static_cast<std::int64_t>(days_in_month(f.year, f.month)) || f.hour > 23 || f.minute > 59 || f.second > 60) {
        return std::nullopt;
    }
    // A leap second is held as the last second of its minute.
    const std::int64_t second = f.second == 60 ? 59 : f.second;
    // With the leap second folded, 23:59:60 gives 82800 + 3540 + 59 = 86399, the largest second
    // that of accepts; unfolded it would be 86400 and refused.
    return PointInTime::of(days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)),
                           f.hour * 3600 + f.minute * 60 + second, f.nanos);
}

// Exactly `count` ASCII digits at `pos`.
bool fixed_digits(std::string_view text, std::size_t& pos, std::size_t count, std::int64_t& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!is_digit(text[pos + i])) return false;
        value = value * 10 + (text[pos + i] - '0');
    }
    // The cursor moves only once all digits are read. On failure it stays put, though value may
    // already be partly written.
    pos += count;
    return true;
}

// A mismatch leaves the cursor alone, so callers can try one spelling after another. pos may equal
// the text's length, where nothing but an empty literal matches, but must not exceed it.
bool literal(std::string_view text, std::size_t& pos, std::string_view expected) {
    if (text.substr(pos, expected.size()) != expected) return false;
    pos += expected.size();
    return true;
}

// RFC 3339: "YYYY-MM-DD", a "T", "t" or space, "HH:MM:SS", an optional
// fraction, then "Z", "z" or a signed "HH:MM" offset below 24 hours.
std::optional<PointInTime> parse_rfc3339(std::string_view text) {
    Fields f;
    std::size_t pos = 0;
    if (!fixed_digits(text, pos, 4, f.year) || !literal(text, pos, "-") || !fixed_digits(text, pos, 2, f.month) ||
        !literal(text, pos, "-") || !fixed_digits(text, pos, 2, f.day)) {
        return std::nullopt;
    }
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!fixed_digits(text, pos, 2, f.hour) || !literal(text, pos, ":") || !fixed_digits(text, pos, 2, f.minute) ||
        !literal(text, pos, ":") || !fixed_digits(text, pos, 2, f.second)) {
        return std::nullopt;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // The first nine digits are the nanoseconds; later ones are dropped.
            if (digits < 9) f.nanos = f.nanos * 10 + (text[pos] - '0');
            ++digits, ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Short fractions are scaled up to nanoseconds: ".5" reads as 5 and is multiplied by ten
        // eight times, giving 500000000.
        for (std::size_t k = digits; k < 9; ++k) f.nanos *= 10;
    }
    std::int64_t offset_seconds = 0;
    if (literal(text, pos, "Z") || literal(text, pos, "z")) {
        // UTC already.
    } else {
        int sign = 0;
        if (literal(text, pos, "+")) {
            sign = 1;
        } else if (literal(text, pos, "-") || literal(text, pos, "\xE2\x88\x92")) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        std::int64_t hours = 0;
        std::int64_t minutes = 0;
        if (!fixed_digits(text, pos, 2, hours) || !literal(text, pos, ":") || !fixed_digits(text, pos, 2, minutes) ||
            hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offset_seconds = sign * (hours * 3600 + minutes * 60);
    }
    if (pos != text.size()) return std::nullopt;
    const auto local = point_of(f);
    if (!local) return std::nullopt;
    // The fields are local time, so the offset is taken away to reach UTC:
    // 2024-01-01T00:30:00+02:00 becomes 2023-12-31 22:30:00. The shift can itself leave the
    // supported years and give none.
    return local->plus_millis(-offset_seconds * 1000);
}

// Past any Unicode white space at `pos`.
void skip_blanks(std::string_view text, std::size_t& pos) {
    const std::string_view rest = text.substr(pos);
    const std::string_view trimmed = core::trim_unicode_whitespace(rest);
    // The trimmed view starts inside rest, so the pointer difference is the number of leading
    // blank bytes. When only blanks remain there is no such start to measure, and the cursor goes
    // to the end.
    pos += trimmed.empty() ? rest.size() : static_cast<std::size_t>(trimmed.data() - rest.data());
}

// One to `max_digits` digits at `pos`.
bool some_digits(std::string_view text, std::size_t& pos, std::size_t max_digits, std::int64_t& value) {
    std::size_t count = 0;
    value = 0;
    // Digits beyond the limit stay for the next step: "20245-01-01" yields 2024, then the
    // pattern's "-" meets the 5 and the match fails.
    while (count < max_digits && pos < text.size() && is_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++count, ++pos;
    }
    return count > 0;
}

// The year: one to four digits, or any count after an explicit sign (more
// than nine can only name a year outside the calendar).
bool year_field(std::string_view text, std::size_t& pos, std::int64_t& value) {
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool negative = text[pos] == '-';
        ++pos;
        std::size_t count = 0;
        value = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // Accumulation stops after ten digits so that a long run cannot overflow, while count
            // goes on growing.
            if (count < 10) value = value * 10 + (text[pos] - '0');
            ++count, ++pos;
        }
        if (count == 0) return false;
        // Leading zeros count as digits too, so "+0000002024" is ten digits and lands outside the
        // calendar.
        if (count > 9) value = std::numeric_limits<std::int32_t>::max();
        if (negative) value = -value;
        return true;
    }
    return some_digits(text, pos, 4, value);
}

// The whole text against a pattern of literal bytes, blanks and the fields
// %Y %m %d %H %M %S.
std::optional<Fields> match_pattern(std::string_view text, std::string_view pattern) {
    Fields f;
    std::size_t pos = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char c = pattern[p];
        // The run of blanks may be empty, so this step cannot fail.
        if (c == ' ') {
            skip_blanks(text, pos);
            continue;
        }
        if (c != '%') {
            if (pos >= text.size() || text[pos] != c) return std::nullopt;
            ++pos;
            continue;
        }
        // Reads the character after "%" without a bounds check, so a pattern must not end in "%".
        const char field = pattern[++p];
        skip_blanks(text, pos);
        bool ok = false;
        switch (field) {
            case 'Y': ok = year_field(text, pos, f.year); break;
            case 'm': ok = some_digits(text, pos, 2, f.month); break;
            case 'd': ok = some_digits(text, pos, 2, f.day); break;
            case 'H': ok = some_digits(text, pos, 2, f.hour); break;
            case 'M': ok = some_digits(text, pos, 2, f.minute); break;
            case 'S': ok = some_digits(text, pos, 2, f.second); break;
            default: break;
        }
        if (!ok) return std::nullopt;
    }
    // Trailing blanks count as leftovers too; the text has to arrive trimmed.
    if (pos != text.size()) return std::nullopt;
    return f;
}

}  // namespace

std::optional<PointInTime> PointInTime::of(std::int64_t days, std::int64_t second_of_day, std::int64_t nanos) {
    if (days < kFirstDay || days > kLastDay || second_of_day < 0 || second_of_day >= kSecondsPerDay || nanos < 0 ||
        nanos >= kNanosPerSecond) {
        return std::nullopt;
    }
    return PointInTime(days, second_of_day, nanos);
}

std::optional<PointInTime> PointInTime::from_unix_seconds(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double whole = std::floor(x);
    std::int64_t seconds = 0;
    // As a double this constant is 2 to the 63rd, the first value too large to cast. The saturated
    // seconds lie far outside the calendar, so of then returns none.
    if (whole >= 9223372036854775807.0) {
        seconds = std::numeric_limits<std::int64_t>::max();
    } else if (whole <= -9223372036854775808.0) {
        seconds = std::numeric_limits<std::int64_t>::min();
    } else {
        seconds = static_cast<std::int64_t>(whole);
    }
    auto nanos = static_cast<std::int64_t>((x - whole) * 1e9);
    // For a tiny negative x such as -1e-20 the floor is -1 and the difference rounds to exactly
    // 1.0, which would make a full second of nanoseconds.
    if (nanos >= kNanosPerSecond) nanos = kNanosPerSecond - 1;
    if (nanos < 0) nanos = 0;
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    // The second of the day as a remainder: days * 86400 can pass the
    // 64-bit range at its ends.
    std::int64_t second_of_day = seconds % kSecondsPerDay;
    // For x = -1.5 the floor is -2, so the day is -1, the remainder -2 becomes 86398 and the
    // nanoseconds are 500000000: 1969-12-31 23:59:58.5.
    if (second_of_day < 0) second_of_day += kSecondsPerDay;
    return of(days, second_of_day, nanos);
}

PointInTime PointInTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const std::int64_t seconds = floor_div(ns, kNanosPerSecond);
    const std::int64_t days = floor_div(seconds, kSecondsPerDay);
    // No range check is needed, as 64 bits of nanoseconds reach only about 292 years either side
    // of 1970.
    return PointInTime(days, seconds - days * kSecondsPerDay, ns - seconds * kNanosPerSecond);
}

std::optional<PointInTime> PointInTime::plus_millis(std::int64_t millis) const {
    // Nanoseconds within the day plus the offset: within 128 bits for any
    // 64-bit offset, so no step can overflow.
    const __int128 day_ns = static_cast<__int128>(86'400) * kNanosPerSecond;
    const __int128 total =
        static_cast<__int128>(second_of_day_) * kNanosPerSecond + nanos_ + static_cast<__int128>(millis) * 1'000'000;
    __int128 carry = total / day_ns;
    __int128 within = total % day_ns;
    // Ten seconds past midnight less 20000 ms leaves minus ten seconds with carry 0; adding a day
    // gives 86390, or 23:59:50, and the carry of -1 moves the date back.
    if (within < 0) {
        within += day_ns;
        --carry;
    }
    const __int128 days = static_cast<__int128>(days_) + carry;
    // The comparison is made in 128 bits, before the narrowing cast below.
    if (days < kFirstDay || days > kLastDay) return std::nullopt;
    const auto ns = static_cast<std::int64_t>(within);
    return PointInTime(static_cast<std::int64_t>(days), ns / kNanosPerSecond, ns % kNanosPerSecond);
}

std::optional<PointInTime> parse_time_text(std::string_view text) {
    if (auto point = parse_rfc3339(text)) return point;
    // A time of day alone falls on 1970-01-01, the fields' default date.
    for (const std::string_view pattern : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d", "%H:%M:%S"}) {
        // The first pattern that matches is final: "2024-02-30" fits the date pattern, fails in
        // point_of and is not tried any further.
        if (const auto f = match_pattern(text, pattern)) return point_of(*f);
    }
    // A bare "2024" fits no pattern and is taken as 2024 seconds, 1970-01-01 00:33:44.
    if (const auto number = text_to_double(text)) return PointInTime::from_unix_seconds(*number);
    return std::nullopt;
}

}  // namespace rerazuder::query::functions
