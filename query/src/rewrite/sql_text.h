#pragma once

// Small byte-level helpers the text rewrites and readers share. They decide
// on ASCII bytes only and copy every other byte unchanged, so a multi-byte
// UTF-8 character is never split. White space "in the Unicode sense" is the
// five ASCII separators, vertical tab, and U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace rerazuder::query::rewrite {

// Space, tab, line feed, form feed, carriage return.
constexpr bool is_ascii_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// ASCII letter, digit, underscore or dollar sign: what continues a word.
constexpr bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
constexpr bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Unicode white space removed from the start, the end, or both ends.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Whether `text` begins with `prefix`, ASCII case ignored.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
// Whether `needle` occurs anywhere in `text`, ASCII case ignored.
bool contains_ascii_ci(std::string_view text, std::string_view needle);
// Whether any of `needles` (none empty) occurs in `text`, ASCII case
// ignored: one walk of the text for them all.
bool contains_any_ascii_ci(std::string_view text, std::initializer_list<std::string_view> needles);

// A to Z lowered; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);
// Every single quote doubled; no enclosing quotes added.
std::string sql_quote_text(std::string_view text);

// Whether the lower-cased text contains date, time, datetime, julianday,
// unixepoch, strftime, timediff, random, randomblob, changes, total_changes
// or last_insert_rowid: plain substring tests (the result cache's
// volatility test on text).
bool sql_mentions_volatile_function(std::string_view text);

// The position past the quoted run whose opening quote is at `open` (its
// quote byte closes it, doubled it stands for itself), or none when it
// never closes.
std::optional<std::size_t> quoted_run_end(std::string_view text, std::size_t open);

struct WordEnd {
    bool found = false;
    std::size_t position = 0;
};
// The first space, tab, line feed, form feed, carriage return, comma or
// semicolon; else not found and the text's length.
WordEnd find_word_end(std::string_view text);

}  // namespace rerazuder::query::rewrite
