#pragma once

namespace rerazuder::query::sql {

// Generic accepts the widest syntax (backtick and bracket identifiers, # and @
// as identifier starts); PostgreSql follows that system's lexical rules.
enum class Dialect {
    Generic,
    PostgreSql,
};

inline bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes of multi-byte UTF-8 characters count as letters, so non-ASCII names
// are identifiers in both dialects.
inline bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

inline bool is_identifier_start(Dialect d, char c) {
    if (is_ascii_letter(c) || c == '_' || is_non_ascii(c)) {
        return true;
    }
    return d == Dialect::Generic && (c == '#' || c == '@');
}

inline bool is_identifier_part(Dialect d, char c) {
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$' || is_non_ascii(c)) {
        return true;
    }
    return d == Dialect::Generic && (c == '#' || c == '@');
}

inline bool supports_backtick_identifiers(Dialect d) { return d == Dialect::Generic; }
inline bool supports_bracket_identifiers(Dialect d) { return d == Dialect::Generic; }

}  // namespace rerazuder::query::sql
