#include "query/src/binder/type_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/include/values.h"
#include "query/src/binder/session_catalog.h"
#include "query/src/parser/printer.h"

namespace rerazuder::query::binder {

using plan::DataType;
using plan::TypeCode;
using plan::Value;

StorageClass storage_class(const DataType& type) {
    switch (type.code()) {
        case TypeCode::Null:
            return StorageClass::Null;
        case TypeCode::Float32:
        case TypeCode::Float64:
            return StorageClass::Real;
        case TypeCode::Utf8:
            return StorageClass::Text;
        case TypeCode::Binary:
        case TypeCode::FixedSizeBinary:
        case TypeCode::Decimal128:
        case TypeCode::FixedSizeList:
            return StorageClass::Blob;
        default:
            return StorageClass::Integer;
    }
}

namespace {

DataType signed_of_bits(int bits) {
    switch (bits) {
        case 8: return DataType::int8();
        case 16: return DataType::int16();
        case 32: return DataType::int32();
        default: return DataType::int64();
    }
}

DataType unsigned_of_bits(int bits) {
    switch (bits) {
        case 8: return DataType::uint8();
        case 16: return DataType::uint16();
        case 32: return DataType::uint32();
        default: return DataType::uint64();
    }
}

DataType wider_decimal(const DataType& a, const DataType& b) {
    int scale = std::max<int>(a.scale(), b.scale());
    int whole = std::max<int>(a.precision() - a.scale(), b.precision() - b.scale());
    int precision = std::min(38, whole + scale);
    return DataType::decimal128(static_cast<std::uint8_t>(std::max(precision, 1)), static_cast<std::int8_t>(scale));
}

// An integer type as a decimal that holds all its values.
DataType integer_as_decimal(const DataType& integer) {
    int digits = integer_bits(integer) == 64 ? 20 : integer_bits(integer) == 32 ? 10 : 5;
    return DataType::decimal128(static_cast<std::uint8_t>(digits), 0);
}

}  // namespace

std::optional<DataType> common_type(const DataType& a, const DataType& b) {
    if (a.code() == TypeCode::Null) return b;
    if (b.code() == TypeCode::Null) return a;
    if (a == b) return a;
    if (is_integer(a) && is_integer(b)) {
        if (is_signed_integer(a) != is_signed_integer(b)) return DataType::int64();
        int bits = std::max(integer_bits(a), integer_bits(b));
        return is_signed_integer(a) ? signed_of_bits(bits) : unsigned_of_bits(bits);
    }
    if ((is_integer(a) || is_float(a)) && (is_integer(b) || is_float(b))) return DataType::float64();
    if (a.code() == TypeCode::Decimal128 && b.code() == TypeCode::Decimal128) return wider_decimal(a, b);
    if (a.code() == TypeCode::Decimal128 && is_integer(b)) return wider_decimal(a, integer_as_decimal(b));
    if (b.code() == TypeCode::Decimal128 && is_integer(a)) return wider_decimal(b, integer_as_decimal(a));
    if ((a.code() == TypeCode::Decimal128 && is_float(b)) || (b.code() == TypeCode::Decimal128 && is_float(a))) {
        return DataType::float64();
    }
    if (a.code() == TypeCode::Utf8 && is_numeric(b)) return b;
    if (b.code() == TypeCode::Utf8 && is_numeric(a)) return a;
    return std::nullopt;
}

std::optional<DataType> arithmetic_type(const DataType& a, const DataType& b) {
    auto common = common_type(a, b);
    if (!common) return std::nullopt;
    if (common->code() == TypeCode::Null) return DataType::int64();
    if (is_integer(*common)) {
        if (is_unsigned_integer(*common)) return signed_of_bits(std::min(64, integer_bits(*common) * 2));
        return *common;
    }
    if (common->code() == TypeCode::Float32) return *common;
    if (common->code() == TypeCode::Float64) return *common;
    return std::nullopt;
}

QueryResult<DataType> cast_target(const sql::DataType& type) {
    auto refuse = [&] {
        return fail(QueryError::query_engine(fmt::format("unsupported CAST target {}", sql::to_sql(type))));
    };
    if (type.kind != sql::DataTypeKind::Named) return refuse();
    std::string name = ascii_lower(type.name);
    bool is_unsigned = ascii_lower(type.suffix) == "unsigned";
    if (!type.suffix.empty() && !is_unsigned) return refuse();
    auto integer = [&](int bits) -> QueryResult<DataType> {
        if (type.has_parens) return refuse();
        return is_unsigned ? unsigned_of_bits(bits) : signed_of_bits(bits);
    };
    if (name == "tinyint") return integer(8);
    if (name == "smallint" || name == "int2") return integer(16);
    if (name == "int" || name == "integer" || name == "int4") return integer(32);
    if (name == "bigint" || name == "int8") return integer(64);
    if (is_unsigned) return refuse();
    if (name == "decimal" || name == "numeric") {
        long precision = 38;
        long scale = 10;
        if (type.args.size() > 2) return refuse();
        if (!type.args.empty()) {
            auto digits = [](const std::string& text, long& out) {
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
                return ec == std::errc() && end == text.data() + text.size();
            };
            if (!digits(type.args[0], precision)) return refuse();
            scale = 0;
            if (type.args.size() == 2 && !digits(type.args[1], scale)) return refuse();
        }
        if (precision < 1 || precision > 38 || scale < 0 || scale > precision) return refuse();
        return DataType::decimal128(static_cast<std::uint8_t>(precision), static_cast<std::int8_t>(scale));
    }
    if (type.has_parens && !(name == "varchar" || name == "char" || name == "character varying" ||
                             name == "varbinary" || name == "binary")) {
        return refuse();
    }
    if (name == "boolean" || name == "bool") return DataType::boolean();
    if (name == "real" || name == "float4") return DataType::float32();
    if (name == "double" || name == "double precision" || name == "float" || name == "float8") {
        return DataType::float64();
    }
    if (name == "char" || name == "varchar" || name == "character varying" || name == "text" || name == "string") {
        return DataType::utf8();
    }
    if (name == "bytea" || name == "blob" || name == "binary" || name == "varbinary") return DataType::binary();
    if (name == "date") return DataType::date32();
    if (name == "timestamp") return DataType::timestamp_ns();
    return refuse();
}

namespace {

bool parse_int64(std::string_view text, std::int64_t& out) {
    std::string_view body = text;
    while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
    while (!body.empty() && body.back() == ' ') body.remove_suffix(1);
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty()) return false;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
    return ec == std::errc() && end == body.data() + body.size();
}

bool parse_double(std::string_view text, double& out) {
    std::string body(text);
    while (!body.empty() && body.front() == ' ') body.erase(body.begin());
    while (!body.empty() && body.back() == ' ') body.pop_back();
    if (body.empty()) return false;
    char* end = nullptr;
    out = std::strtod(body.c_str(), &end);
    if (end != body.c_str() + body.size()) return false;
    return true;
}

bool integer_fits(std::int64_t v, const DataType& to) {
    int bits = integer_bits(to);
    if (is_unsigned_integer(to)) {
        if (v < 0) return false;
        return bits == 64 || v <= static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1);
    }
    if (bits == 64) return true;
    std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
    return v >= -max - 1 && v <= max;
}

std::string encode_decimal(__int128 unscaled) {
    auto bits = static_cast<unsigned __int128>(unscaled);
    bits ^= static_cast<unsigned __int128>(1) << 127;
    std::string bytes(16, '\0');
    for (int i = 15; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<unsigned char>(bits & 0xff));
        bits >>= 8;
    }
    return bytes;
}

__int128 pow10_128(int n) {
    __int128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

}  // namespace

std::optional<Value> decimal_value(std::string_view text, std::uint8_t precision, std::int8_t scale) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    __int128 unscaled = 0;
    int fraction_digits = -1;
    int digits = 0;
    for (char c : body) {
        if (c == '.') {
            if (fraction_digits >= 0) return std::nullopt;
            fraction_digits = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (fraction_digits >= 0) {
            if (fraction_digits == scale) {
                if (c != '0') return std::nullopt;  // would lose digits
                continue;
            }
            ++fraction_digits;
        }
        unscaled = unscaled * 10 + (c - '0');
        if (unscaled != 0) ++digits;
        if (digits > 38) return std::nullopt;
    }
    int have = std::max(fraction_digits, 0);
    unscaled *= pow10_128(scale - have);
    if (unscaled >= pow10_128(precision)) return std::nullopt;
    if (negative) unscaled = -unscaled;
    return Value{plan::Blob{encode_decimal(unscaled)}};
}

namespace {

// Unscaled value of a Decimal128 literal's bytes.
__int128 decode_decimal(const std::string& bytes) {
    unsigned __int128 bits = 0;
    for (char c : bytes) bits = (bits << 8) | static_cast<unsigned char>(c);
    bits ^= static_cast<unsigned __int128>(1) << 127;
    return static_cast<__int128>(bits);
}

std::optional<Value> rescale_decimal(const std::string& bytes, const DataType& from, const DataType& to) {
    __int128 unscaled = decode_decimal(bytes);
    if (to.scale() < from.scale()) {
        __int128 div = pow10_128(from.scale() - to.scale());
        if (unscaled % div != 0) return std::nullopt;
        unscaled /= div;
    } else {
        unscaled *= pow10_128(to.scale() - from.scale());
    }
    __int128 limit = pow10_128(to.precision());
    if (unscaled >= limit || unscaled <= -limit) return std::nullopt;
    return Value{plan::Blob{encode_decimal(unscaled)}};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A UUID's text: 32 hex digits, optionally in the 8-4-4-4-12 grouping.
std::optional<Value> uuid_value(std::string_view text) {
    const std::optional<core::Uuid> uuid = core::uuid_from_text(text);
    if (!uuid) return std::nullopt;
    return Value{plan::Blob{std::string(uuid->begin(), uuid->end())}};
}

}  // namespace

std::optional<std::int64_t> parse_date_days(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto ys = text.substr(0, 4), ms = text.substr(5, 2), ds = text.substr(8, 2);
    if (!all_digits(ys) || !all_digits(ms) || !all_digits(ds)) return std::nullopt;
    std::int64_t y = std::stoll(std::string(ys));
    unsigned m = static_cast<unsigned>(std::stoul(std::string(ms)));
    unsigned d = static_cast<unsigned>(std::stoul(std::string(ds)));
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    unsigned max = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > max) return std::nullopt;
    return days_from_civil(y, m, d);
}

std::optional<std::int64_t> parse_timestamp_nanos(std::string_view text) {
    auto days = parse_date_days(text.substr(0, std::min<std::size_t>(10, text.size())));
    if (!days) return std::nullopt;
    std::int64_t nanos = 0;
    if (text.size() > 10) {
        std::string_view rest = text.substr(10);
        if (rest.size() < 9 || (rest[0] != ' ' && rest[0] != 'T') || rest[3] != ':' || rest[6] != ':') {
            return std::nullopt;
        }
        auto hs = rest.substr(1, 2), mins = rest.substr(4, 2), ss = rest.substr(7, 2);
        if (!all_digits(hs) || !all_digits(mins) || !all_digits(ss)) return std::nullopt;
        int h = std::stoi(std::string(hs)), mi = std::stoi(std::string(mins)), s = std::stoi(std::string(ss));
        if (h > 23 || mi > 59 || s > 59) return std::nullopt;
        std::int64_t fraction = 0;
        if (rest.size() > 9) {
            if (rest[9] != '.') return std::nullopt;
            auto fs = rest.substr(10);
            if (!all_digits(fs) || fs.size() > 9) return std::nullopt;
            std::string padded(fs);
            padded.resize(9, '0');
            fraction = std::stoll(padded);
        }
        nanos = ((h * 60 + mi) * 60 + s) * std::int64_t{1'000'000'000} + fraction;
    }
    constexpr std::int64_t kDay = 86'400'000'000'000;
    if (*days > std::numeric_limits<std::int64_t>::max() / kDay - 1 ||
        *days < std::numeric_limits<std::int64_t>::min() / kDay + 1) {
        return std::nullopt;
    }
    return *days * kDay + nanos;
}

plan::Expr literal_expr(Value value, DataType type) {
    return plan::Expr{plan::Literal{std::move(value), std::nullopt}, type};
}

plan::Expr number_literal(std::string_view digits, bool negative) {
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    bool integral = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (integral) {
        std::int64_t v = 0;
        if (parse_int64(text, v)) return literal_expr(Value{v}, DataType::int64());
    }
    double d = std::strtod(text.c_str(), nullptr);
    return literal_expr(Value{d}, DataType::float64());
}

std::optional<Value> convert_literal(const Value& value, const DataType& from, const DataType& to) {
    if (value.is_null()) return value;
    if (from == to) return value;
    const auto* text = std::get_if<std::string>(&value.v);
    const auto* integer = std::get_if<std::int64_t>(&value.v);
    const auto* real = std::get_if<double>(&value.v);
    if (from.code() == TypeCode::Utf8 && text) {
        if (is_integer(to)) {
            std::int64_t v = 0;
            if (!parse_int64(*text, v) || !integer_fits(v, to)) return std::nullopt;
            return Value{v};
        }
        if (is_float(to)) {
            double d = 0;
            if (!parse_double(*text, d)) return std::nullopt;
            return Value{d};
        }
        if (to.code() == TypeCode::Decimal128) return decimal_value(*text, to.precision(), to.scale());
        if (to.code() == TypeCode::Boolean) {
            std::string lower = ascii_lower(*text);
            if (lower == "true") return Value{std::int64_t{1}};
            if (lower == "false") return Value{std::int64_t{0}};
            return std::nullopt;
        }
        if (to.code() == TypeCode::Date32) {
            auto days = parse_date_days(*text);
            if (!days) return std::nullopt;
            return Value{*days};
        }
        if (to.code() == TypeCode::Timestamp) {
            auto nanos = parse_timestamp_nanos(*text);
            if (!nanos) return std::nullopt;
            return Value{*nanos};
        }
        if (to.code() == TypeCode::FixedSizeBinary && to.binary_width() == 16) return uuid_value(*text);
        return std::nullopt;
    }
    if (is_integer(from) && integer) {
        if (is_integer(to)) {
            if (!integer_fits(*integer, to)) return std::nullopt;
            return value;
        }
        if (is_float(to)) {
            auto d = static_cast<double>(*integer);
            if (static_cast<std::int64_t>(d) != *integer && std::abs(d) < 9.2e18) return std::nullopt;
            return Value{d};
        }
        if (to.code() == TypeCode::Decimal128) return decimal_value(std::to_string(*integer), to.precision(), to.scale());
        return std::nullopt;
    }
    if (is_float(from) && real) {
        if (is_float(to)) {
            if (to.code() == TypeCode::Float32 && static_cast<double>(static_cast<float>(*real)) != *real) {
                return std::nullopt;
            }
            return value;
        }
        if (is_integer(to)) {
            if (!std::isfinite(*real) || std::trunc(*real) != *real || std::abs(*real) >= 9.2e18) return std::nullopt;
            auto v = static_cast<std::int64_t>(*real);
            if (!integer_fits(v, to)) return std::nullopt;
            return Value{v};
        }
        if (to.code() == TypeCode::Decimal128) {
            if (!std::isfinite(*real)) return std::nullopt;
            // The shortest text that reads back as the same double.
            return decimal_value(fmt::format("{}", *real), to.precision(), to.scale());
        }
        return std::nullopt;
    }
    if (from.code() == TypeCode::Decimal128 && to.code() == TypeCode::Decimal128) {
        if (const auto* blob = std::get_if<plan::Blob>(&value.v)) return rescale_decimal(blob->bytes, from, to);
    }
    if (from.code() == TypeCode::Binary && to.code() == TypeCode::FixedSizeBinary) {
        if (const auto* blob = std::get_if<plan::Blob>(&value.v); blob && blob->bytes.size() == static_cast<std::size_t>(to.binary_width())) return value;
    }
    return std::nullopt;
}

}  // namespace rerazuder::query::binder
