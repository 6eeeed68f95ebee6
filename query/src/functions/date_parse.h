#pragma once

// Points in time as the date and time functions read and change them: a
// proleptic Gregorian date (years -262143..262142, kept as days since
// 1970-01-01 in 64 bits), the second of the day and the nanoseconds within
// it, always UTC. The text reader is our own lenient matcher: "%Y" takes one
// to four digits, or any count after a sign, blanks may stand before each
// numeric field and a blank of the pattern matches any run of them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace rerazuder::query::functions {

class PointInTime {
public:
    // None outside the supported years or for a second/nanosecond out of range.
    static std::optional<PointInTime> of(std::int64_t days, std::int64_t second_of_day, std::int64_t nanos);
    // x seconds after 1970-01-01 00:00:00 (before it when negative); whole
    // seconds saturate, nanoseconds truncate. None when x is not finite or
    // the date is outside the supported years.
    static std::optional<PointInTime> from_unix_seconds(double x);
    // The wall clock, in UTC, at its full precision.
    static PointInTime now();

    std::int64_t days() const { return days_; }
    std::int64_t second_of_day() const { return second_of_day_; }
    std::int64_t nanos() const { return nanos_; }
    // Days x 86400 + the second of the day: the floor of the exact value.
    std::int64_t unix_seconds() const { return days_ * 86400 + second_of_day_; }
    double julian_day() const { return static_cast<double>(unix_seconds()) / 86400.0 + 2440587.5; }

    // Milliseconds later (earlier when negative), carried into the date;
    // none when the result leaves the supported years.
    std::optional<PointInTime> plus_millis(std::int64_t millis) const;
    PointInTime start_of_day() const { return PointInTime(days_, 0, 0); }

private:
    PointInTime(std::int64_t days, std::int64_t second_of_day, std::int64_t nanos)
        : days_(days), second_of_day_(second_of_day), nanos_(nanos) {}

    std::int64_t days_;
    std::int64_t second_of_day_;  // 0..86399
    std::int64_t nanos_;          // 0..999999999
};

// The point a time text names (already trimmed, not empty, not "now"): an
// RFC 3339 date and time with a zone, "%Y-%m-%d %H:%M:%S",
// "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d", "%H:%M:%S" (on 1970-01-01), or a decimal
// number of Unix seconds, tried in that order; none when no form matches.
std::optional<PointInTime> parse_time_text(std::string_view text);

}  // namespace rerazuder::query::functions
