#include "query/src/records/json_values.h"

#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

tl::expected<json::JsonValue, std::string> parse_json_value(std::string_view text) {
    auto read = json::read_json_text_directly(text, &json::json_read_value);
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

tl::expected<json::JsonValue, std::string> parse_json_value_bytes(std::span<const std::uint8_t> bytes) {
    // The text reader checks every string it reads for valid UTF-8, so text
    // and bytes share one path.
    return parse_json_value(as_text(bytes));
}

tl::expected<std::vector<json::JsonValue>, std::string> parse_json_value_list_bytes(
    std::span<const std::uint8_t> bytes) {
    auto read = json::read_json_text_directly(as_text(bytes), json::text_list_of(&json::json_read_value));
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

}  // namespace rerazuder::query
