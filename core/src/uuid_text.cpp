#include "core/src/uuid_text.h"

namespace rerazuder::core {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

bool hyphen_place(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<Uuid> uuid_from_text(std::string_view text) {
    const bool hyphens = text.size() == 36;
    if (!hyphens && text.size() != 32) return std::nullopt;
    Uuid out{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphens && hyphen_place(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int v = hex_digit_value(text[i]);
        if (v < 0) return std::nullopt;
        out[digit / 2] = static_cast<uint8_t>(digit % 2 == 0 ? v << 4 : out[digit / 2] | v);
        ++digit;
    }
    return out;
}

std::optional<Uuid> uuid_from_text(std::span<const uint8_t> bytes) {
    return uuid_from_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace rerazuder::core
