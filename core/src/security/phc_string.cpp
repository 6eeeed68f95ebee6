#include "core/src/security/phc_string.h"

#include <algorithm>

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

constexpr std::size_t kMaxNameLength = 32;
constexpr std::size_t kMaxValueLength = 64;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_value_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '+' || c == '.' || c == '-';
}

bool is_name(std::string_view text) {
    return !text.empty() && text.size() <= kMaxNameLength && std::all_of(text.begin(), text.end(), is_name_char);
}

int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

tl::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_params(
    std::string_view field) {
    std::vector<std::pair<std::string, std::string>> params;
    for (std::string_view pair : split(field, ',')) {
        const std::size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        if (eq == std::string_view::npos || !is_name(name)) {
            return tl::unexpected(fmt::format("invalid parameter `{}`", name));
        }
        const std::string_view value = pair.substr(eq + 1);
        if (value.empty() || value.size() > kMaxValueLength ||
            !std::all_of(value.begin(), value.end(), is_value_char)) {
            return tl::unexpected(fmt::format("invalid value of parameter `{}`", name));
        }
        for (const auto& [seen, unused] : params) {
            if (seen == name) return tl::unexpected(fmt::format("duplicate parameter `{}`", name));
        }
        params.emplace_back(std::string(name), std::string(value));
    }
    return params;
}

}  // namespace

std::optional<uint32_t> parse_phc_decimal(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<std::vector<uint8_t>> decode_phc_base64(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const int digit = base64_digit(c);
        if (digit < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    if (bits != 0) return std::nullopt;
    return out;
}

tl::expected<PhcString, std::string> parse_phc_string(std::string_view text) {
    if (text.empty() || text.front() != '$') return tl::unexpected(std::string("missing leading '$'"));
    const std::vector<std::string_view> fields = split(text.substr(1), '$');
    if (std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); })) {
        return tl::unexpected(std::string("empty field"));
    }
    PhcString out;
    if (!is_name(fields[0])) return tl::unexpected(std::string("invalid algorithm identifier"));
    out.algorithm = std::string(fields[0]);
    std::size_t next = 1;
    if (next < fields.size() && fields[next].starts_with("v=")) {
        out.version = parse_phc_decimal(fields[next].substr(2));
        if (!out.version) return tl::unexpected(std::string("invalid version"));
        ++next;
    }
    if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
        auto params = parse_params(fields[next]);
        if (!params) return tl::unexpected(std::move(params.error()));
        out.params = std::move(*params);
        ++next;
    }
    if (next < fields.size()) {
        out.salt = decode_phc_base64(fields[next]);
        if (!out.salt) return tl::unexpected(std::string("invalid salt encoding"));
        ++next;
    }
    if (next < fields.size()) {
        out.hash = decode_phc_base64(fields[next]);
        if (!out.hash) return tl::unexpected(std::string("invalid hash encoding"));
        ++next;
    }
    if (next < fields.size()) return tl::unexpected(std::string("too many fields"));
    return out;
}

}  // namespace rerazuder::core
