#include "query/src/functions/printf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "core/include/values.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

// Formatting of floating-point numbers stops at this many digits after the
// point.
constexpr std::uint64_t kMaxFloatPrecision = 65535;
constexpr std::uint64_t kNoCount = std::numeric_limits<std::uint64_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) (void)core::next_code_point(text, pos);
    return count;
}

// The first `count` characters.
std::string_view first_chars(std::string_view text, std::uint64_t count) {
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count && pos < text.size(); ++i) (void)core::next_code_point(text, pos);
    return text.substr(0, pos);
}

struct Spec {
    PrintfFlags flags{};
    bool has_width = false;
    std::uint64_t width = 0;
    bool has_precision = false;
    std::uint64_t precision = 0;
};

// Decimal digits at `pos`, saturating at the largest 64-bit count.
std::uint64_t read_count(std::string_view text, std::size_t& pos) {
    std::uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        value = value > (kNoCount - digit) / 10 ? kNoCount : value * 10 + digit;
        ++pos;
    }
    return value;
}

// "d.ddde+XX" as "d.dddeX": no plus sign, no leading zeros in the exponent.
std::string reshape_exponent(std::string_view scientific, char e) {
    const std::size_t at = scientific.find('e');
    std::string out(scientific.substr(0, at));
    out.push_back(e);
    std::size_t k = at + 1;
    if (scientific[k] == '-') out.push_back('-');
    if (scientific[k] == '+' || scientific[k] == '-') ++k;
    while (k + 1 < scientific.size() && scientific[k] == '0') ++k;
    out.append(scientific.substr(k));
    return out;
}

std::optional<std::string> non_finite(double value) {
    if (std::isnan(value)) return std::string("NaN");
    if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
    return std::nullopt;
}

std::string to_chars_text(double value, std::chars_format format, int precision) {
    // The longest fixed text: 309 integer digits, a sign, a point and the
    // precision's digits. The usual precisions fit on the stack.
    if (precision <= 64) {
        char small[400 + 64];
        const auto result = std::to_chars(small, small + sizeof small, value, format, precision);
        return std::string(small, result.ptr);
    }
    std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::string fixed_text(double value, int precision) {
    if (auto text = non_finite(value)) return *text;
    return to_chars_text(value, std::chars_format::fixed, precision);
}

std::string exponent_text(double value, int precision, char e) {
    if (auto text = non_finite(value)) return *text;
    return reshape_exponent(to_chars_text(value, std::chars_format::scientific, precision), e);
}

std::string float_conversion(double value, char conversion, const Spec& spec) {
    const int p = static_cast<int>(std::min(spec.has_precision ? spec.precision : 6, kMaxFloatPrecision));
    std::string text;
    switch (conversion) {
        case 'f':
        case 'F': text = fixed_text(value, p); break;
        case 'e':
        case 'E': text = exponent_text(value, p, conversion); break;
        default: {
            const double magnitude = std::fabs(value);
            if (value == 0 || (magnitude >= 0.0001 && magnitude < 1'000'000)) {
                text = fixed_text(value, p);
                if (text.find('.') != std::string::npos) {
                    while (text.back() == '0') text.pop_back();
                    if (text.back() == '.') text.pop_back();
                }
            } else {
                text = exponent_text(value, p, conversion == 'G' ? 'E' : 'e');
            }
        }
    }
    if (!std::signbit(value) && !std::isnan(value)) {
        if (spec.flags.plus) {
            text.insert(text.begin(), '+');
        } else if (spec.flags.space) {
            text.insert(text.begin(), ' ');
        }
    }
    if (spec.flags.alternate && text.find_first_of(".eE") == std::string::npos) text.push_back('.');
    return text;
}

// The character of "%c": a text's first one, else the value as a code
// point (its low 32 bits), U+FFFD when that names no Unicode scalar value
// (a surrogate or past U+10FFFF) so the text stays valid UTF-8; U+0000
// without a value.
char32_t conversion_char(const RowArguments& row, std::size_t i) {
    if (!arg_is_present(row, i)) return 0;
    if (row.types.code(i) == TypeCode::Utf8) {
        const std::string_view text = row.values[i].bytes();
        if (text.empty()) return 0;
        std::size_t pos = 0;
        return core::next_code_point(text, pos);
    }
    const auto number = arg_as_i64(row, i);
    if (!number) return 0;
    const auto code = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number));
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    return code;
}

// The text of one conversion, before padding; none for an unknown
// conversion character (which consumes no argument).
QueryResult<std::optional<std::string>> conversion_text(const CallContext& call, const RowArguments& row,
                                                        std::size_t& cursor, std::string_view conversion,
                                                        const Spec& spec, std::uint64_t written) {
    if (conversion.size() != 1) return std::optional<std::string>();
    const char c = conversion[0];
    switch (c) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const std::int64_t value = arg_as_i64(row, cursor++).value_or(0);
            // The digits are at least the precision long, plus a sign or "0x".
            if (spec.has_precision) {
                if (auto ok = within_value_limit(call, add_bytes(written, add_bytes(spec.precision, 2))); !ok) {
                    return fail(std::move(ok.error()));
                }
            }
            const int radix = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
            return std::optional<std::string>(
                format_printf_integer(value, radix, c == 'X', spec.flags, spec.has_precision, spec.precision));
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': return std::optional<std::string>(float_conversion(arg_as_f64(row, cursor++).value_or(0.0), c, spec));
        case 's':
        case 'q':
        case 'Q': {
            const auto text = arg_as_text(row, cursor++);
            if (!text && c == 'Q') return std::optional<std::string>("NULL");
            const std::string plain = text.value_or(std::string());
            std::string quoted;
            if (c == 's') {
                quoted = plain;
            } else {
                const auto quotes = static_cast<std::uint64_t>(std::count(plain.begin(), plain.end(), '\''));
                if (auto ok = within_value_limit(call, add_bytes(written, add_bytes(plain.size(), quotes + 2))); !ok) {
                    return fail(std::move(ok.error()));
                }
                for (const char ch : plain) {
                    quoted.push_back(ch);
                    if (ch == '\'') quoted.push_back('\'');
                }
            }
            if (spec.has_precision) quoted = std::string(first_chars(quoted, spec.precision));
            if (c == 'Q') quoted = "'" + quoted + "'";
            return std::optional<std::string>(std::move(quoted));
        }
        case 'c': {
            std::string one;
            core::append_utf8(one, conversion_char(row, cursor++));
            const std::uint64_t count = spec.has_precision ? std::max<std::uint64_t>(spec.precision, 1) : 1;
            if (auto ok = within_value_limit(call, add_bytes(written, times_bytes(count, one.size()))); !ok) {
                return fail(std::move(ok.error()));
            }
            std::string out;
            out.reserve(static_cast<std::size_t>(count * one.size()));
            for (std::uint64_t i = 0; i < count; ++i) out += one;
            return std::optional<std::string>(std::move(out));
        }
        case 'n': ++cursor; return std::optional<std::string>(std::string());
        default: return std::optional<std::string>();
    }
}

// The piece padded to the width, appended to `out`.
QueryResult<void> append_padded(const CallContext& call, std::string& out, const std::string& piece,
                                const Spec& spec) {
    const std::uint64_t chars = char_count(piece);
    const std::uint64_t n = spec.has_width && chars < spec.width ? spec.width - chars : 0;
    if (auto ok = within_value_limit(call, add_bytes(out.size(), add_bytes(piece.size(), n))); !ok) return ok;
    const auto pad = static_cast<std::size_t>(n);
    if (pad == 0) {
        out += piece;
    } else if (spec.flags.zero && !spec.flags.left) {
        std::size_t keep = 0;
        if (!piece.empty() && (piece[0] == '+' || piece[0] == '-' || piece[0] == ' ')) {
            keep = 1;
        } else if (piece.size() > 1 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
            keep = 2;
        }
        out.append(piece, 0, keep);
        out.append(pad, '0');
        out.append(piece, keep, std::string::npos);
    } else if (spec.flags.left) {
        out += piece;
        out.append(pad, ' ');
    } else {
        out.append(pad, ' ');
        out += piece;
    }
    return {};
}

}  // namespace

std::string format_printf_integer(std::int64_t value, int radix, bool uppercase, const PrintfFlags& flags,
                                  bool has_precision, std::uint64_t precision) {
    const bool negative = radix == 10 && value < 0;
    // The magnitude in unsigned arithmetic: the least value has no negation
    // in 64 signed bits.
    const auto bits = static_cast<std::uint64_t>(value);
    const std::uint64_t magnitude = negative ? 0 - bits : bits;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, radix);
    std::string digits(buffer, result.ptr);
    if (uppercase) {
        for (char& c : digits) {
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (has_precision && precision == 0 && value == 0) {
        digits.clear();
    } else if (has_precision && digits.size() < precision) {
        digits.insert(0, static_cast<std::size_t>(precision - digits.size()), '0');
    }
    std::string prefix;
    if (negative) {
        prefix = "-";
    } else if (radix == 10 && flags.plus) {
        prefix = "+";
    } else if (radix == 10 && flags.space) {
        prefix = " ";
    }
    if (flags.alternate && radix == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
    if (flags.alternate && radix == 16 && value != 0) prefix += uppercase ? "0X" : "0x";
    return prefix + digits;
}

QueryResult<SqlValue> printf_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row{args, call.types};
    // A text format is read in place (this runs once per row); bytes that
    // are not UTF-8 count as U+FFFD each, as the result's reader takes them.
    std::optional<std::string> converted;
    std::string_view format;
    if (call.types.code(0) == TypeCode::Utf8 && arg_is_present(row, 0)) {
        format = args[0].bytes();
    } else {
        converted = arg_as_text(row, 0);
        if (!converted) return SqlValue::null();
        format = *converted;
    }
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t cursor = 1;
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t next = format.find('%', i);
        if (next == std::string::npos) {
            out.append(format, i, std::string::npos);
            break;
        }
        out.append(format, i, next - i);
        if (next + 1 == format.size()) {
            out.push_back('%');
            break;
        }
        if (format[next + 1] == '%') {
            out.push_back('%');
            i = next + 2;
            continue;
        }
        Spec spec;
        std::size_t pos = next + 1;
        for (; pos < format.size(); ++pos) {
            const char f = format[pos];
            if (f == '-') {
                spec.flags.left = true;
            } else if (f == '+') {
                spec.flags.plus = true;
            } else if (f == ' ') {
                spec.flags.space = true;
            } else if (f == '#') {
                spec.flags.alternate = true;
            } else if (f == '0') {
                spec.flags.zero = true;
            } else if (f != '!' && f != ',') {
                break;
            }
        }
        if (pos < format.size() && is_digit(format[pos])) {
            spec.has_width = true;
            spec.width = read_count(format, pos);
        }
        if (pos < format.size() && format[pos] == '.') {
            ++pos;
            spec.has_precision = true;
            spec.precision = read_count(format, pos);
        }
        while (pos < format.size() && std::string_view("jltz").find(format[pos]) != std::string_view::npos) ++pos;
        if (pos >= format.size()) {
            // Unfinished: the specification stays as written.
            out.append(format, next, std::string::npos);
            break;
        }
        std::size_t after = pos;
        (void)core::next_code_point(format, after);
        const std::string_view conversion(format.data() + pos, after - pos);
        auto piece = conversion_text(call, row, cursor, conversion, spec, out.size());
        if (!piece) return fail(std::move(piece.error()));
        const std::string text = piece->has_value() ? std::move(**piece) : "%" + std::string(conversion);
        if (auto ok = append_padded(call, out, text, spec); !ok) return fail(std::move(ok.error()));
        i = after;
    }
    return SqlValue::text(std::move(out));
}

}  // namespace rerazuder::query::functions
