#include "core/src/unicode_classes.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace rerazuder::core {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "core/src/unicode_alphanumeric_tables.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t value, const CodePointRange& r) { return value < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace

bool is_unicode_alphabetic(char32_t code_point) { return in_ranges(kAlphabetic, code_point); }
bool is_unicode_numeric(char32_t code_point) { return in_ranges(kNumeric, code_point); }

namespace {

// The UTF-8 encodings of every white-space code point. A lead byte never
// occurs inside another sequence, so matching them at either end of valid
// text cannot split a character.
constexpr std::array<std::string_view, 25> kWhitespace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t leading_whitespace(std::string_view text) {
    for (std::string_view space : kWhitespace) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t trailing_whitespace(std::string_view text) {
    for (std::string_view space : kWhitespace) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (std::size_t n = leading_whitespace(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_whitespace(text)) text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        text = trim_unicode_whitespace(text);
        if (text.empty()) return words;
        std::size_t end = 0;
        while (end < text.size() && leading_whitespace(text.substr(end)) == 0) ++end;
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

}  // namespace rerazuder::core
