#include "query/src/functions/casts.h"

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/include/values.h"
#include "platform/include/codec.h"
#include "query/src/functions/value_text.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::functions {

namespace {

using platform::int128;
using platform::uint128;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
constexpr std::uint8_t kMaxDecimalPrecision = 38;

// A value read from its crossing, before it is written in the target's.
struct Decimal {
    int128 unscaled = 0;
    int scale = 0;
};
struct Days {
    std::int64_t value = 0;
};
struct Nanos {
    std::int64_t value = 0;
};
struct Bytes {
    std::string_view value;
};
using Read = std::variant<std::monostate, bool, std::int64_t, double, Decimal, std::string_view, Bytes, Days, Nanos>;

int128 pow10(int n) {
    int128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

std::string int128_text(int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    uint128 u = negative ? static_cast<uint128>(0) - static_cast<uint128>(v) : static_cast<uint128>(v);
    std::string digits;
    while (u != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    if (negative) digits.push_back('-');
    return std::string(digits.rbegin(), digits.rend());
}

std::string decimal_text(const Decimal& d) {
    if (d.scale <= 0) return int128_text(d.unscaled * pow10(-d.scale));
    const bool negative = d.unscaled < 0;
    std::string digits = int128_text(negative ? -d.unscaled : d.unscaled);
    if (digits.size() <= static_cast<std::size_t>(d.scale)) {
        digits.insert(0, static_cast<std::size_t>(d.scale) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(d.scale), 1, '.');
    return negative ? "-" + digits : digits;
}

// Reads decimal text (sign, digits, optional point, optional exponent) at
// `scale`, rounding half away from zero; nullopt for other text or a value
// beyond 38 digits.
std::optional<int128> parse_decimal(std::string_view text, int scale) {
    text = core::trim_unicode_whitespace(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    long point = -1;
    std::size_t mantissa = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            ++mantissa;
        } else if (c == '.' && point < 0) {
            point = static_cast<long>(digits.size());
        } else {
            break;
        }
    }
    if (mantissa == 0) return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    if (point < 0) point = static_cast<long>(digits.size());
    // value = digits * 10^(exponent - (digits.size() - point)); shift to `scale`.
    const long shift = exponent - (static_cast<long>(digits.size()) - point) + scale;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return int128{0};
    digits.erase(0, first);
    const long kept = static_cast<long>(digits.size()) + shift;  // integral digits of the scaled value
    if (kept > kMaxDecimalPrecision) return std::nullopt;
    int128 value = 0;
    bool round_up = false;
    if (shift >= 0) {
        for (const char c : digits) value = value * 10 + (c - '0');
        value *= pow10(static_cast<int>(shift));
    } else {
        const long keep = static_cast<long>(digits.size()) + shift;
        for (long k = 0; k < keep; ++k) value = value * 10 + (digits[static_cast<std::size_t>(k)] - '0');
        round_up = keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
    }
    if (round_up) value += 1;
    return negative ? -value : value;
}

bool fits_precision(int128 unscaled, int precision) {
    const int128 bound = pow10(precision);
    return unscaled < bound && unscaled > -bound;
}

std::optional<int> two_digits(std::string_view s, std::size_t at) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return std::nullopt;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "[+-]YYYY-MM-DD" at the start of `s`; `used` is what it took.
std::optional<std::int64_t> parse_date_prefix(std::string_view s, std::size_t& used) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t year_start = i;
    std::int64_t year = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - year_start < 7) year = year * 10 + (s[i++] - '0');
    if (i - year_start < 4 || i >= s.size() || s[i] != '-') return std::nullopt;
    if (negative) year = -year;
    const auto month = two_digits(s, i + 1);
    if (!month || i + 3 >= s.size() || s[i + 3] != '-') return std::nullopt;
    const auto day = two_digits(s, i + 4);
    if (!day || *month < 1 || *month > 12 || *day < 1 ||
        static_cast<unsigned>(*day) > days_in_month(year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    used = i + 6;
    return days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

std::optional<std::int64_t> parse_date(std::string_view text) {
    text = core::trim_unicode_whitespace(text);
    std::size_t used = 0;
    const auto days = parse_date_prefix(text, used);
    if (!days || used != text.size()) return std::nullopt;
    return days;
}

// "DATE[( |T)HH:MM[:SS[.fraction]]][Z]", the fraction up to nanoseconds.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    text = core::trim_unicode_whitespace(text);
    std::size_t i = 0;
    const auto days = parse_date_prefix(text, i);
    if (!days) return std::nullopt;
    std::int64_t nanos_of_day = 0;
    if (i < text.size() && (text[i] == ' ' || text[i] == 'T')) {
        const auto hour = two_digits(text, i + 1);
        if (!hour || i + 3 >= text.size() || text[i + 3] != ':') return std::nullopt;
        const auto minute = two_digits(text, i + 4);
        if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
        i += 6;
        int second = 0;
        std::int64_t fraction = 0;
        if (i < text.size() && text[i] == ':') {
            const auto s = two_digits(text, i + 1);
            if (!s || *s > 59) return std::nullopt;
            second = *s;
            i += 3;
            if (i < text.size() && text[i] == '.') {
                ++i;
                int digits = 0;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    if (digits == 9) return std::nullopt;
                    fraction = fraction * 10 + (text[i++] - '0');
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                for (; digits < 9; ++digits) fraction *= 10;
            }
        }
        nanos_of_day = ((*hour * 60 + *minute) * 60 + second) * kNanosPerSecond + fraction;
    }
    if (i < text.size() && text[i] == 'Z') ++i;
    if (i != text.size()) return std::nullopt;
    std::int64_t out = 0;
    if (__builtin_mul_overflow(*days, kNanosPerDay, &out) || __builtin_add_overflow(out, nanos_of_day, &out)) {
        return std::nullopt;
    }
    return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The integer range of an integer type; UInt64 stops at the largest value
// SQLite's INTEGER carries.
std::pair<int128, int128> integer_range(TypeCode code) {
    switch (code) {
        case TypeCode::Int8: return {-128, 127};
        case TypeCode::Int16: return {-32768, 32767};
        case TypeCode::Int32: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        case TypeCode::UInt8: return {0, 255};
        case TypeCode::UInt16: return {0, 65535};
        case TypeCode::UInt32: return {0, std::numeric_limits<std::uint32_t>::max()};
        case TypeCode::UInt64: return {0, std::numeric_limits<std::int64_t>::max()};
        default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
}

class Caster {
public:
    explicit Caster(const CastSpec& spec) : spec_(spec) {}

    QueryResult<SqlValue> run(const SqlArg& value) {
        if (value.is_null()) return SqlValue::null();
        auto read = read_source(value);
        if (!read) return fail(std::move(read.error()));
        return write_target(*read);
    }

    const CastType& target() const { return spec_.target; }

    // Whether the last failure was the value's (TRY_CAST's NULL) rather than
    // a malformed call.
    bool value_failed() const { return value_failed_; }

private:
    QueryError unreadable_text(std::string_view text) const {
        value_failed_ = true;
        return QueryError::query_engine(
            fmt::format("cannot cast '{}' to {}", utf8_lossy_text(text), cast_type_name(target())));
    }
    QueryError out_of_range(const std::string& shown) const {
        value_failed_ = true;
        return QueryError::query_engine(fmt::format("value {} is out of range for {}", shown, cast_type_name(target())));
    }
    QueryError unsupported() const { return QueryError::query_engine(cast_refusal(spec_.source, spec_.target)); }
    QueryError storage_mismatch(SqlKind kind) const {
        return QueryError::query_engine(fmt::format("cast of {} received a value of storage class {}",
                                                    cast_type_name(spec_.source), storage_class_name(kind)));
    }

    QueryResult<Read> read_source(const SqlArg& v) const {
        const TypeCode code = spec_.source.code;
        const SqlKind kind = v.kind();
        // Without a declared type, the storage class decides.
        if (code == TypeCode::Null) {
            switch (kind) {
                case SqlKind::Int64: return Read(v.int64());
                case SqlKind::Float64: return Read(v.float64());
                case SqlKind::Text: return Read(v.bytes());
                case SqlKind::Blob: return Read(Bytes{v.bytes()});
                case SqlKind::Null: return Read();
            }
        }
        if (code == TypeCode::Boolean && kind == SqlKind::Int64) return Read(v.int64() != 0);
        if (is_integer(code) && kind == SqlKind::Int64) return Read(v.int64());
        if (is_float(code) && kind == SqlKind::Float64) return Read(v.float64());
        if (is_float(code) && kind == SqlKind::Int64) return Read(static_cast<double>(v.int64()));
        if (code == TypeCode::Decimal128 && kind == SqlKind::Blob) {
            const auto unscaled = decimal_from_blob(v.bytes());
            if (!unscaled) return fail(storage_mismatch(kind));
            return Read(Decimal{*unscaled, spec_.source.scale});
        }
        if (code == TypeCode::Utf8 && kind == SqlKind::Text) return Read(v.bytes());
        if ((code == TypeCode::Binary || code == TypeCode::FixedSizeBinary) && kind == SqlKind::Blob) {
            return Read(Bytes{v.bytes()});
        }
        if (code == TypeCode::Date32 && kind == SqlKind::Int64) return Read(Days{v.int64()});
        if (code == TypeCode::Timestamp && kind == SqlKind::Int64) return Read(Nanos{v.int64()});
        if (!cast_supported(code, TypeCode::Utf8)) return fail(unsupported());
        return fail(storage_mismatch(kind));
    }

    QueryResult<SqlValue> write_target(const Read& read) const {
        const TypeCode code = target().code;
        if (std::holds_alternative<std::monostate>(read)) return SqlValue::null();
        if (code == TypeCode::Boolean) return to_boolean(read);
        if (is_integer(code)) return to_integer(read);
        if (code == TypeCode::Float32 || code == TypeCode::Float64) return to_float(read);
        if (code == TypeCode::Decimal128) return to_decimal(read);
        if (code == TypeCode::Utf8) {
            auto text = text_of(read);
            if (!text) return fail(std::move(text.error()));
            return SqlValue::text(std::move(*text));
        }
        if (code == TypeCode::Binary) {
            if (const auto* text = std::get_if<std::string_view>(&read)) return SqlValue::blob(std::string(*text));
            if (const auto* bytes = std::get_if<Bytes>(&read)) return SqlValue::blob(std::string(bytes->value));
            return fail(unsupported());
        }
        if (code == TypeCode::Date32) return to_date(read);
        if (code == TypeCode::Timestamp) return to_timestamp(read);
        return fail(unsupported());
    }

    QueryResult<SqlValue> to_boolean(const Read& read) const {
        if (const auto* b = std::get_if<bool>(&read)) return SqlValue::int64(*b ? 1 : 0);
        if (const auto* i = std::get_if<std::int64_t>(&read)) return SqlValue::int64(*i != 0 ? 1 : 0);
        if (const auto* f = std::get_if<double>(&read)) {
            if (std::isnan(*f)) return fail(nan_error());
            return SqlValue::int64(*f != 0 ? 1 : 0);
        }
        if (const auto* d = std::get_if<Decimal>(&read)) return SqlValue::int64(d->unscaled != 0 ? 1 : 0);
        if (const auto* text = std::get_if<std::string_view>(&read)) {
            const std::string_view trimmed = core::trim_unicode_whitespace(*text);
            if (sql::iequals(trimmed, "true")) return SqlValue::int64(1);
            if (sql::iequals(trimmed, "false")) return SqlValue::int64(0);
            return fail(unreadable_text(*text));
        }
        return fail(unsupported());
    }

    QueryResult<SqlValue> in_integer_range(int128 value, const std::string& shown) const {
        const auto [low, high] = integer_range(target().code);
        if (value < low || value > high) return fail(out_of_range(shown));
        return SqlValue::int64(static_cast<std::int64_t>(value));
    }

    QueryResult<SqlValue> to_integer(const Read& read) const {
        if (const auto* b = std::get_if<bool>(&read)) return SqlValue::int64(*b ? 1 : 0);
        if (const auto* i = std::get_if<std::int64_t>(&read)) return in_integer_range(*i, std::to_string(*i));
        if (const auto* f = std::get_if<double>(&read)) {
            if (std::isnan(*f)) return fail(nan_error());
            const double truncated = std::trunc(*f);
            // Beyond +-2^63 nothing fits; inside, the truncated double is exact.
            if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
                return fail(out_of_range(source_float_text(*f)));
            }
            return in_integer_range(static_cast<std::int64_t>(truncated), source_float_text(*f));
        }
        if (const auto* d = std::get_if<Decimal>(&read)) {
            const int128 whole = d->scale > 0 ? d->unscaled / pow10(d->scale) : d->unscaled * pow10(-d->scale);
            return in_integer_range(whole, decimal_text(*d));
        }
        if (const auto* text = std::get_if<std::string_view>(&read)) {
            const auto value = text_to_int64(*text);
            if (!value) {
                // A whole number beyond Int64 is out of range, not unreadable.
                if (parse_decimal(*text, 0) && text_is_integer(*text)) {
                    return fail(out_of_range(std::string(core::trim_unicode_whitespace(*text))));
                }
                return fail(unreadable_text(*text));
            }
            return in_integer_range(*value, std::to_string(*value));
        }
        if (const auto* days = std::get_if<Days>(&read)) return in_integer_range(days->value, std::to_string(days->value));
        if (const auto* nanos = std::get_if<Nanos>(&read)) {
            return in_integer_range(nanos->value, std::to_string(nanos->value));
        }
        return fail(unsupported());
    }

    QueryResult<SqlValue> narrowed(double value, const std::string& shown) const {
        if (target().code == TypeCode::Float32) {
            if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
                // Values that round to the largest float still fit.
                if (static_cast<float>(value) == std::numeric_limits<float>::infinity() ||
                    static_cast<float>(value) == -std::numeric_limits<float>::infinity()) {
                    return fail(out_of_range(shown));
                }
            }
            return SqlValue::float64(static_cast<double>(static_cast<float>(value)));
        }
        return SqlValue::float64(value);
    }

    QueryResult<SqlValue> to_float(const Read& read) const {
        if (const auto* b = std::get_if<bool>(&read)) return SqlValue::float64(*b ? 1.0 : 0.0);
        if (const auto* i = std::get_if<std::int64_t>(&read)) return narrowed(static_cast<double>(*i), std::to_string(*i));
        if (const auto* f = std::get_if<double>(&read)) return narrowed(*f, source_float_text(*f));
        if (const auto* d = std::get_if<Decimal>(&read)) {
            const std::string text = decimal_text(*d);
            return narrowed(text_to_double(text).value_or(0.0), text);
        }
        if (const auto* text = std::get_if<std::string_view>(&read)) {
            const auto value = text_to_double(*text);
            if (!value) return fail(unreadable_text(*text));
            return narrowed(*value, std::string(core::trim_unicode_whitespace(*text)));
        }
        return fail(unsupported());
    }

    QueryResult<SqlValue> decimal_result(std::optional<int128> value, const std::string& shown) const {
        if (!value || !fits_precision(*value, target().precision)) return fail(out_of_range(shown));
        return SqlValue::blob(decimal_blob(*value));
    }

    QueryResult<SqlValue> to_decimal(const Read& read) const {
        const int scale = target().scale;
        if (const auto* i = std::get_if<std::int64_t>(&read)) {
            return decimal_result(parse_decimal(std::to_string(*i), scale), std::to_string(*i));
        }
        if (const auto* f = std::get_if<double>(&read)) {
            if (std::isnan(*f)) return fail(nan_error());
            // The shortest digits of the value are the decimal it stands for.
            const std::string text = source_float_text(*f);
            if (std::isinf(*f)) return fail(out_of_range(text));
            return decimal_result(parse_decimal(text, scale), text);
        }
        if (const auto* d = std::get_if<Decimal>(&read)) {
            const std::string text = decimal_text(*d);
            return decimal_result(parse_decimal(text, scale), text);
        }
        if (const auto* text = std::get_if<std::string_view>(&read)) {
            const auto value = parse_decimal(*text, scale);
            // Text that reads as a number but not within 38 digits is out of
            // range; anything else is not a number.
            if (!value && !text_to_double(*text)) return fail(unreadable_text(*text));
            return decimal_result(value, std::string(core::trim_unicode_whitespace(*text)));
        }
        return fail(unsupported());
    }

    QueryResult<SqlValue> to_date(const Read& read) const {
        std::int64_t days = 0;
        if (const auto* d = std::get_if<Days>(&read)) {
            days = d->value;
        } else if (const auto* n = std::get_if<Nanos>(&read)) {
            days = floor_div(n->value, kNanosPerDay);
        } else if (const auto* text = std::get_if<std::string_view>(&read)) {
            const auto parsed = parse_date(*text);
            if (!parsed) return fail(unreadable_text(*text));
            days = *parsed;
        } else {
            return fail(unsupported());
        }
        if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
            return fail(out_of_range(std::to_string(days)));
        }
        return SqlValue::int64(days);
    }

    QueryResult<SqlValue> to_timestamp(const Read& read) const {
        if (const auto* n = std::get_if<Nanos>(&read)) return SqlValue::int64(n->value);
        if (const auto* d = std::get_if<Days>(&read)) {
            std::int64_t out = 0;
            if (__builtin_mul_overflow(d->value, kNanosPerDay, &out)) return fail(out_of_range(date32_text(d->value)));
            return SqlValue::int64(out);
        }
        if (const auto* text = std::get_if<std::string_view>(&read)) {
            const auto parsed = parse_timestamp(*text);
            if (!parsed) return fail(unreadable_text(*text));
            return SqlValue::int64(*parsed);
        }
        return fail(unsupported());
    }

    QueryResult<std::string> text_of(const Read& read) const {
        if (const auto* b = std::get_if<bool>(&read)) return std::string(*b ? "true" : "false");
        if (const auto* i = std::get_if<std::int64_t>(&read)) return std::to_string(*i);
        if (const auto* f = std::get_if<double>(&read)) return source_float_text(*f);
        if (const auto* d = std::get_if<Decimal>(&read)) return decimal_text(*d);
        if (const auto* text = std::get_if<std::string_view>(&read)) return utf8_lossy_text(*text);
        if (const auto* bytes = std::get_if<Bytes>(&read)) {
            if (spec_.source.code == TypeCode::FixedSizeBinary) return lower_hex(bytes->value);
            return utf8_lossy_text(bytes->value);
        }
        if (const auto* days = std::get_if<Days>(&read)) return date32_text(days->value);
        if (const auto* nanos = std::get_if<Nanos>(&read)) return timestamp_text(nanos->value, kNanosPerSecond);
        return std::string();
    }

    std::string source_float_text(double f) const {
        return spec_.source.code == TypeCode::Float32 ? float32_text(static_cast<float>(f)) : float64_text(f);
    }

    QueryError nan_error() const {
        value_failed_ = true;
        return QueryError::query_engine(fmt::format("cannot cast NaN to {}", cast_type_name(target())));
    }

    static bool text_is_integer(std::string_view text) {
        text = core::trim_unicode_whitespace(text);
        std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
        if (i == text.size()) return false;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return true;
    }

    const CastSpec& spec_;
    mutable bool value_failed_ = false;
};

bool numeric_source(TypeCode code) {
    return code == TypeCode::Boolean || is_integer(code) || code == TypeCode::Float32 ||
           code == TypeCode::Float64 || code == TypeCode::Decimal128 || code == TypeCode::Utf8;
}

bool known_code(std::uint8_t code) { return code < kTypeCodeCount; }

}  // namespace

std::int64_t encode_cast_spec(const CastSpec& spec) {
    const auto byte = [](auto v) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(v)); };
    return static_cast<std::int64_t>(byte(spec.target.code) | byte(spec.target.precision) << 8 |
                                     byte(spec.target.scale) << 16 | byte(spec.source.code) << 24 |
                                     byte(spec.source.precision) << 32 | byte(spec.source.scale) << 40);
}

QueryResult<CastSpec> decode_cast_spec(std::int64_t encoded) {
    const auto bits = static_cast<std::uint64_t>(encoded);
    const auto byte = [bits](int at) { return static_cast<std::uint8_t>(bits >> (8 * at)); };
    if ((bits >> 48) != 0 || !known_code(byte(0)) || !known_code(byte(3)) || byte(1) > kMaxDecimalPrecision ||
        byte(4) > kMaxDecimalPrecision) {
        return fail(QueryError::query_engine("malformed cast specification"));
    }
    CastSpec spec;
    spec.target = CastType{static_cast<TypeCode>(byte(0)), byte(1), static_cast<std::int8_t>(byte(2))};
    spec.source = CastType{static_cast<TypeCode>(byte(3)), byte(4), static_cast<std::int8_t>(byte(5))};
    return spec;
}

std::string cast_type_name(const CastType& type) {
    switch (type.code) {
        case TypeCode::Decimal128: return fmt::format("Decimal128({}, {})", type.precision, type.scale);
        case TypeCode::Timestamp: return "Timestamp(Nanosecond, None)";
        default: return std::string(type_code_name(type.code));
    }
}

bool cast_supported(TypeCode source, TypeCode target) {
    if (source == TypeCode::Null) return true;
    switch (target) {
        case TypeCode::Boolean:
        case TypeCode::Float32:
        case TypeCode::Float64: return numeric_source(source);
        case TypeCode::Decimal128: return numeric_source(source) && source != TypeCode::Boolean;
        case TypeCode::Int8:
        case TypeCode::Int16:
        case TypeCode::Int32:
        case TypeCode::Int64:
        case TypeCode::UInt8:
        case TypeCode::UInt16:
        case TypeCode::UInt32:
        case TypeCode::UInt64:
            return numeric_source(source) || source == TypeCode::Date32 || source == TypeCode::Timestamp;
        case TypeCode::Utf8:
            return numeric_source(source) || source == TypeCode::Binary || source == TypeCode::FixedSizeBinary ||
                   source == TypeCode::Date32 || source == TypeCode::Timestamp;
        case TypeCode::Binary:
            return source == TypeCode::Utf8 || source == TypeCode::Binary || source == TypeCode::FixedSizeBinary;
        case TypeCode::Date32:
        case TypeCode::Timestamp:
            return source == TypeCode::Utf8 || source == TypeCode::Date32 || source == TypeCode::Timestamp;
        default: return false;
    }
}

std::string cast_refusal(const CastType& source, const CastType& target) {
    return fmt::format("cannot cast {} to {}", cast_type_name(source), cast_type_name(target));
}

QueryResult<SqlValue> cast_value(const CastSpec& spec, const SqlArg& value) { return Caster(spec).run(value); }

QueryResult<SqlValue> try_cast_value(const CastSpec& spec, const SqlArg& value) {
    Caster caster(spec);
    auto result = caster.run(value);
    if (!result && caster.value_failed()) return SqlValue::null();
    return result;
}

QueryResult<std::string> value_text(const CastType& type, const SqlArg& value) {
    auto text = cast_value(CastSpec{type, CastType{TypeCode::Utf8}}, value);
    if (!text) return fail(std::move(text.error()));
    return std::string(text->is_null() ? std::string_view() : text->bytes());
}

namespace {

// The value's type is the spec's source; the type constant adds nothing.
QueryResult<SqlValue> cast_call(std::span<const SqlArg> args, bool try_cast) {
    if (args.size() != 2 || args[1].kind() != SqlKind::Int64) {
        return fail(QueryError::query_engine("malformed cast specification"));
    }
    auto spec = decode_cast_spec(args[1].int64());
    if (!spec) return fail(std::move(spec.error()));
    return try_cast ? try_cast_value(*spec, args[0]) : cast_value(*spec, args[0]);
}

}  // namespace

QueryResult<SqlValue> cast_body(const CallContext&, std::span<const SqlArg> args) {
    return cast_call(args, false);
}

QueryResult<SqlValue> try_cast_body(const CallContext&, std::span<const SqlArg> args) {
    return cast_call(args, true);
}

}  // namespace rerazuder::query::functions
