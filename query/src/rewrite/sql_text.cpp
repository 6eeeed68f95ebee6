#include "query/src/rewrite/sql_text.h"

#include <algorithm>
#include <cstdint>

namespace rerazuder::query::rewrite {

namespace {

bool is_space_code_point(std::uint32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The length of the white-space character starting at `i`, 0 when none.
std::size_t space_at(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return is_space_code_point(b0) ? 1 : 0;
    std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    std::uint32_t cp = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return is_space_code_point(cp) ? length : 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = space_at(text, i);
        if (n == 0) break;
        i += n;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const std::size_t n = space_at(text, start);
        if (n == 0 || start + n != end) break;
        end = start;
    }
    return text.substr(0, end);
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

bool contains_ascii_ci(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // Texts are scanned for words they almost never hold: the first byte
    // rules out nearly every place.
    const char first = ascii_lower(needle.front());
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (ascii_lower(text[at]) == first && starts_with_ascii_ci(text.substr(at + 1), needle.substr(1))) return true;
    }
    return false;
}

bool contains_any_ascii_ci(std::string_view text, std::initializer_list<std::string_view> needles) {
    // The needles' lowered first bytes, by their low six bits: most places
    // of a text start none (a byte sharing those bits is only looked at).
    std::uint64_t first = 0;
    std::size_t shortest = text.size() + 1;
    for (std::string_view needle : needles) {
        first |= std::uint64_t{1} << (static_cast<unsigned char>(ascii_lower(needle.front())) & 63);
        shortest = std::min(shortest, needle.size());
    }
    for (std::size_t at = 0; at + shortest <= text.size(); ++at) {
        const char c = ascii_lower(text[at]);
        if ((first >> (static_cast<unsigned char>(c) & 63) & 1) == 0) continue;
        const std::string_view rest = text.substr(at + 1);
        for (std::string_view needle : needles) {
            if (ascii_lower(needle.front()) == c && starts_with_ascii_ci(rest, needle.substr(1))) return true;
        }
    }
    return false;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string sql_quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

bool sql_mentions_volatile_function(std::string_view text) {
    // datetime and timediff hold "time", randomblob "random", total_changes
    // "changes". A superset of the volatile calls: the binder marks each
    // call of a volatile function however it is spelt.
    return contains_any_ascii_ci(
        text, {"date", "time", "julianday", "unixepoch", "strftime", "random", "changes", "last_insert_rowid"});
}

std::optional<std::size_t> quoted_run_end(std::string_view text, std::size_t open) {
    const char quote = text[open];
    std::size_t i = open + 1;
    while (i < text.size()) {
        if (text[i] != quote) {
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == quote) {
            i += 2;
            continue;
        }
        return i + 1;
    }
    return std::nullopt;
}

WordEnd find_word_end(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_ascii_separator(c) || c == ',' || c == ';') return {true, i};
    }
    return {false, text.size()};
}

}  // namespace rerazuder::query::rewrite
