#include "query/src/functions/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/include/values.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::functions {

namespace {

constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

// Lays out shortest scientific digits ("d.ddde[+-]x") positionally.
std::string positional(std::string_view scientific) {
    std::string out;
    std::size_t i = 0;
    if (scientific[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    const std::size_t e_at = scientific.find('e', i);
    std::string digits;
    for (std::size_t k = i; k < e_at; ++k) {
        if (scientific[k] != '.') digits.push_back(scientific[k]);
    }
    int exponent = 0;
    (void)std::from_chars(scientific.data() + e_at + 1 + (scientific[e_at + 1] == '+' ? 1 : 0),
                          scientific.data() + scientific.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The decimal point stands after `point` digits.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

template <class F>
std::string float_text(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return positional(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// floor division for the calendar.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// `value` in decimal, zero-padded to `width` digits.
void append_digits(std::string& out, std::uint64_t value, std::size_t width) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t n = static_cast<std::size_t>(end - p); n < width; ++n) out.push_back('0');
    out.append(p, end);
}

// Written without fmt: the date functions print one per row.
void append_year(std::string& out, std::int64_t year) {
    if (year < 0 || year > 9999) out.push_back(year < 0 ? '-' : '+');
    append_digits(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

}  // namespace

std::string float64_text(double value) { return float_text(value); }
std::string float32_text(float value) { return float_text(value); }

std::optional<std::int64_t> text_to_int64(std::string_view text) {
    text = core::trim_unicode_whitespace(text);
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') i = 1;
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so that the minimum is reachable.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        const int digit = text[i] - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> text_to_double(std::string_view text) {
    text = core::trim_unicode_whitespace(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    const std::string_view body = text.substr(i);
    if (sql::iequals(body, "inf") || sql::iequals(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (sql::iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t k = 0;
    std::size_t mantissa_digits = 0;
    bool nonzero = false;
    long first_nonzero_exponent = 0;  // decimal exponent of the first nonzero digit
    long integer_digits = 0;
    while (k < body.size() && is_digit(body[k])) {
        if (body[k] != '0' && !nonzero) {
            nonzero = true;
            first_nonzero_exponent = -static_cast<long>(k);  // fixed up below
        }
        ++k, ++mantissa_digits, ++integer_digits;
    }
    if (nonzero) first_nonzero_exponent += integer_digits - 1;
    if (k < body.size() && body[k] == '.') {
        ++k;
        long fraction_position = 0;
        while (k < body.size() && is_digit(body[k])) {
            ++fraction_position;
            if (body[k] != '0' && !nonzero) {
                nonzero = true;
                first_nonzero_exponent = -fraction_position;
            }
            ++k, ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) return std::nullopt;
    long exponent = 0;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        bool exponent_negative = false;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) {
            exponent_negative = body[k] == '-';
            ++k;
        }
        if (k == body.size()) return std::nullopt;
        while (k < body.size() && is_digit(body[k])) {
            if (exponent < 100000) exponent = exponent * 10 + (body[k] - '0');
            ++k;
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (k != body.size()) return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool overflow = nonzero && first_nonzero_exponent + exponent > 0;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string date32_text(std::int64_t days) {
    // Far outside the calendar; also keeps the arithmetic below in range.
    if (days < -200'000'000 || days > 200'000'000) return {};
    const CivilDate date = civil_from_days(days);
    if (date.year < kMinYear || date.year > kMaxYear) return {};
    std::string out;
    out.reserve(24);
    append_year(out, date.year);
    out.push_back('-');
    append_digits(out, date.month, 2);
    out.push_back('-');
    append_digits(out, date.day, 2);
    return out;
}

std::string timestamp_text(std::int64_t count, std::int64_t per_second) {
    const std::int64_t seconds = count / per_second;
    const std::int64_t day = floor_div(seconds, 86400);
    const std::int64_t second_of_day = seconds - day * 86400;
    if (day + 719163 > std::numeric_limits<std::int32_t>::max() ||
        day + 719163 < std::numeric_limits<std::int32_t>::min()) {
        return {};
    }
    const std::string date = date32_text(day);
    if (date.empty()) return {};
    return fmt::format("{} {:02}:{:02}:{:02}", date, second_of_day / 3600, second_of_day / 60 % 60,
                       second_of_day % 60);
}

namespace {

std::string hex_digits(std::string_view bytes, const char* digits) {
    std::string out(bytes.size() * 2, '\0');
    char* p = out.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *p++ = digits[b >> 4];
        *p++ = digits[b & 0xF];
    }
    return out;
}

}  // namespace

bool is_ascii(std::string_view bytes) {
    std::size_t i = 0;
    // Eight bytes at a time: any high bit in the word is a non-ASCII byte.
    std::uint64_t seen = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        seen |= word;
    }
    for (; i < bytes.size(); ++i) seen |= static_cast<unsigned char>(bytes[i]);
    return (seen & 0x8080808080808080ULL) == 0;
}

std::string_view utf8_lossy_view(std::string_view bytes, std::string& scratch) {
    if (is_ascii(bytes)) return bytes;
    scratch = utf8_lossy_text(bytes);
    return scratch;
}

std::string lower_hex(std::string_view bytes) { return hex_digits(bytes, "0123456789abcdef"); }
std::string upper_hex(std::string_view bytes) { return hex_digits(bytes, "0123456789ABCDEF"); }

}  // namespace rerazuder::query::functions
