/*
 * Turns SQL values into literal text and decodes hex digits and backslash escapes, with a sound
 * code beside them. unhex_text and unistr_decode work on plain text and answer nullopt for input
 * they refuse; their bodies turn that, or an absent text, into SQL NULL. Errors are kept for the
 * value limit and pass upward unchanged. Text literals from both quoting functions end in
 * quoted_text, so the doubling of quotes lives in one place.
 */
#include "query/src/functions/quoting.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/values.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

namespace {

RowArguments row_of(const CallContext& call, std::span<const SqlArg> args) { return RowArguments{args, call.types}; }

// Takes a whole code point, so unistr_decode can pass any character without narrowing it first; -1
// marks a non-digit, and callers must test for it before doing arithmetic.
int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Passes only when the lossy conversion leaves the bytes unchanged.
bool valid_utf8(std::string_view bytes) { return core::utf8_lossy(bytes) == bytes; }

// "'" + the text with each "'" doubled + "'", once its length is allowed.
QueryResult<std::string> quoted_text(const CallContext& call, std::string_view text) {
    const auto quotes = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\''));
    // The 2 is for the outer quotes: it's has four bytes and one quote, so 4 + 1 + 2 = 7, the
    // length of 'it''s'.
    if (auto ok = within_value_limit(call, add_bytes(text.size(), quotes + 2)); !ok) return fail(std::move(ok.error()));
    std::string out;
    out.reserve(text.size() + static_cast<std::size_t>(quotes) + 2);
    out.push_back('\'');
    for (const char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    out.push_back('\'');
    return out;
}

// The literal of one value.
QueryResult<std::string> quote_scalar_value(const CallContext& call, const SqlArg& value, TypeCode code) {
    // NULL is tested ahead of the type code, so a null text or binary value becomes the bare word
    // and its bytes are not read.
    if (value.is_null()) return std::string("NULL");
    if (code == TypeCode::Utf8) return quoted_text(call, value.bytes());
    if (code == TypeCode::Binary) {
        // Two digits per byte plus the X and two quotes: 2 bytes need 2 * 2 + 3 = 7 characters.
        // The check comes before upper_hex builds the digits.
        if (auto ok = within_value_limit(call, add_bytes(times_bytes(value.bytes().size(), 2), 3)); !ok) {
            return fail(std::move(ok.error()));
        }
        return "X'" + upper_hex(value.bytes()) + "'";
    }
    return scalar_to_text(value, code);
}

// The digit soundex gives a consonant; 0 for the letters it skips.
char soundex_digit(char upper) {
    switch (upper) {
        case 'B': case 'F': case 'P': case 'V': return '1';
        case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
        case 'D': case 'T': return '3';
        case 'L': return '4';
        case 'M': case 'N': return '5';
        case 'R': return '6';
        default: return '0';
    }
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Whitespace is trimmed at the ends only; inner spaces must be listed in `ignore` or they fail as
// digits. With "4a-4B" and "-", the digits 4a4B give 4 * 16 + 10 = 74 and 4 * 16 + 11 = 75, so
// "JK". No digits at all gives an empty text, not nullopt.
std::optional<std::string> unhex_text(std::string_view text, std::string_view ignore) {
    const std::string_view trimmed = core::trim_unicode_whitespace(text);
    std::string digits;
    for (const char c : trimmed) {
        if (ignore.find(c) == std::string_view::npos) digits.push_back(c);
    }
    // Parity is tested after the ignored bytes are gone, and it makes the read of digits[i + 1]
    // below stay in range.
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_value(static_cast<unsigned char>(digits[i]));
        const int low = hex_value(static_cast<unsigned char>(digits[i + 1]));
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

// Works on code points rather than bytes, so an index step is one character and the digit counts
// below are character counts. One refused escape discards everything decoded so far.
std::optional<std::string> unistr_decode(std::string_view text) {
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < text.size();) chars.push_back(core::next_code_point(text, pos));
    std::string out;
    for (std::size_t i = 0; i < chars.size();) {
        if (chars[i] != '\\') {
            core::append_utf8(out, chars[i++]);
            continue;
        }
        // A lone backslash at the end is kept as text; this test must precede the read of chars[i
        // + 1].
        if (i + 1 == chars.size()) {
            out.push_back('\\');
            break;
        }
        const char32_t kind = chars[i + 1];
        std::size_t start = 0;
        std::size_t count = 0;
        bool scalar_only = false;
        if (kind == '\\') {
            out.push_back('\\');
            i += 2;
            continue;
        } else if (kind == 'u') {
            start = i + 2, count = 4;
        } else if (kind == '+') {
            start = i + 2, count = 6, scalar_only = true;
        } else if (kind == 'U') {
            start = i + 2, count = 8, scalar_only = true;
        } else if (hex_value(kind) >= 0) {
            start = i + 1, count = 4;
        } else {
            // Any other escaped character stands for itself and the backslash is dropped, so \n
            // gives n.
            core::append_utf8(out, kind);
            i += 2;
            continue;
        }
        if (start + count > chars.size()) return std::nullopt;
        std::uint64_t code = 0;
        for (std::size_t k = start; k < start + count; ++k) {
            const int digit = hex_value(chars[k]);
            if (digit < 0) return std::nullopt;
            code = code * 16 + static_cast<std::uint64_t>(digit);
        }
        if ((code >= 0xD800 && code <= 0xDFFF) || (scalar_only && code > 0x10FFFF)) return std::nullopt;
        core::append_utf8(out, static_cast<char32_t>(code));
        i = start + count;
    }
    return out;
}

// The first ASCII letter is kept, and later consonants add a digit unless it equals `previous`.
// Robert gives R, then b 1, r 6, t 3: R163. Text without an ASCII letter gives ?000.
std::string soundex_code(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && !ascii_letter(text[i])) ++i;
    if (i == text.size()) return "?000";
    std::string out(1, ascii_upper(text[i]));
    // Seeding with the first letter's own digit drops a following letter of the same group: in
    // Pfister the f repeats P's 1, so the code is P236.
    char previous = soundex_digit(out[0]);
    for (++i; i < text.size() && out.size() < 4; ++i) {
        // Other characters are passed over without touching `previous`, so they do not separate
        // two equal digits.
        if (!ascii_letter(text[i])) continue;
        const char digit = soundex_digit(ascii_upper(text[i]));
        if (digit == '0') {
            // A skipped letter clears the memory, so the same digit may be written again after it.
            previous = '0';
        } else if (digit != previous) {
            out.push_back(digit);
            previous = digit;
        }
    }
    out.resize(4, '0');
    return out;
}

QueryResult<SqlValue> quote_body(const CallContext& call, std::span<const SqlArg> args) {
    // No argument gives an SQL NULL, while a null argument gives the text NULL.
    if (args.empty()) return SqlValue::null();
    auto text = quote_scalar_value(call, args[0], call.types.code(0));
    if (!text) return fail(std::move(text.error()));
    return SqlValue::text(std::move(*text));
}

QueryResult<SqlValue> unhex_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    // If no second text can be read, nothing is ignored; only the first argument decides a NULL
    // here.
    const std::string ignore = arg_as_text(row, 1).value_or(std::string());
    const auto text = arg_as_text(row, 0);
    if (!text) return SqlValue::null();
    auto bytes = unhex_text(*text, ignore);
    if (!bytes) return SqlValue::null();
    return SqlValue::text(std::move(*bytes));
}

QueryResult<SqlValue> unistr_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto text = arg_as_text(row_of(call, args), 0);
    if (!text) return SqlValue::null();
    auto decoded = unistr_decode(*text);
    if (!decoded) return SqlValue::null();
    return SqlValue::text(std::move(*decoded));
}

QueryResult<SqlValue> unistr_quote_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto text = arg_as_text(row_of(call, args), 0);
    if (!text) return SqlValue::null();
    // Each escaped byte grows to six; the whole is bounded before it is built.
    std::uint64_t escaped_size = 0;
    // The conditional applies to the whole || test: a tab followed by a is 6 + 1 = 7 bytes.
    for (const char c : *text) escaped_size += (c >= 0x01 && c <= 0x1F) || c == '\\' ? 6 : 1;
    if (auto ok = within_value_limit(call, escaped_size); !ok) return fail(std::move(ok.error()));
    std::string escaped;
    escaped.reserve(static_cast<std::size_t>(escaped_size));
    for (const char c : *text) {
        if ((c >= 0x01 && c <= 0x1F) || c == '\\') {
            escaped += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
            escaped.push_back(c);
        }
    }
    // Single quotes pass through the escaping untouched and are doubled here, where the length is
    // checked again with them and the outer pair counted.
    auto quoted = quoted_text(call, escaped);
    if (!quoted) return fail(std::move(quoted.error()));
    return SqlValue::text(std::move(*quoted));
}

QueryResult<SqlValue> soundex_body(const CallContext& call, std::span<const SqlArg> args) {
    const auto text = arg_as_text(row_of(call, args), 0);
    if (!text) return SqlValue::null();
    return SqlValue::text(soundex_code(*text));
}

}  // namespace rerazuder::query::functions
