#include "query/src/session/query_id.h"

#include <fmt/format.h>

#include "core/include/values.h"
#include "platform/include/hashing.h"

namespace rerazuder::query {

std::string query_id_to_string(const QueryId& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(id.size() * 2);
    for (std::uint8_t byte : id) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

core::Result<QueryId> parse_query_id(std::string_view text) {
    const auto refused = [] {
        return core::fail(core::Error::invalid_argument("query id must be exactly 32 hexadecimal characters"));
    };
    QueryId id{};
    if (text.size() != id.size() * 2) return refused();
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int high = core::hex_digit_value(text[2 * i]);
        const int low = core::hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return refused();
        id[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

core::Result<QueryId> random_query_id() {
    QueryId id{};
    if (auto filled = platform::fill_os_random(id); !filled) {
        return core::fail(core::Error::other(fmt::format("query id randomness failed: {}", filled.error().text())));
    }
    return id;
}

}  // namespace rerazuder::query
