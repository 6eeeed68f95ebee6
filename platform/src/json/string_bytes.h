#pragma once

// What each byte of a string's text is to JSON, looked up once a byte by
// the reader's and the writer's scans of plain runs, and which bytes are
// whitespace between tokens.

#include <array>
#include <cstdint>

namespace rerazuder::platform::json {

enum class StringByte : std::uint8_t {
    // Held and written as it is.
    plain,
    // The quote, the backslash and the controls: escaped when written.
    escaped,
    // Part of a multi-byte character, checked as a sequence when read.
    non_ascii,
};

inline constexpr std::array<StringByte, 256> string_bytes = [] {
    std::array<StringByte, 256> kinds{};
    for (std::size_t c = 0; c < 0x20; ++c) kinds[c] = StringByte::escaped;
    kinds['"'] = StringByte::escaped;
    kinds['\\'] = StringByte::escaped;
    for (std::size_t c = 0x80; c < 0x100; ++c) kinds[c] = StringByte::non_ascii;
    return kinds;
}();

inline StringByte string_byte(char c) { return string_bytes[static_cast<unsigned char>(c)]; }

// The four whitespace bytes between tokens, looked up once a byte.
inline constexpr std::array<bool, 256> whitespace_bytes = [] {
    std::array<bool, 256> whitespace{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'}) whitespace[c] = true;
    return whitespace;
}();

inline bool is_whitespace(char c) { return whitespace_bytes[static_cast<unsigned char>(c)]; }

}  // namespace rerazuder::platform::json
