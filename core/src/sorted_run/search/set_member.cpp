#include "core/src/sorted_run/search/set_member.h"

#include <cmath>
#include <span>
#include <vector>

#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

constexpr uint8_t kStringTag = 1;
constexpr uint8_t kNumberTag = 2;
constexpr uint8_t kBooleanTag = 3;

}  // namespace

namespace json = platform::json;

json::ReadResult<SetMember> deserialize_set_member_buffered(json::Node node) {
    const json::JsonValue& value = node.value();
    if (const std::string* text = value.as_string()) return SetMember(*text);
    if (const json::JsonNumber* number = value.as_number()) {
        if (number->kind() != json::JsonNumber::Kind::floating || std::isfinite(number->float_value())) {
            return SetMember(*number);
        }
    }
    if (const bool* flag = value.as_bool()) return SetMember(*flag);
    return json::Failure(json::ReadError{"data did not match any variant of untagged enum SetMember"});
}

json::ReadResult<SetMember> set_member_from_json_text(json::JsonTextReader& in) {
    auto value = in.read_value();
    if (!value) return json::Failure(std::move(value.error()));
    auto member = deserialize_set_member_buffered(json::Node(*value, json::NodeForm::buffered));
    if (!member) return in.fail(member.error());
    return member;
}

Result<SetMember> set_member_from_json(const json::JsonValue& value) {
    auto member = deserialize_set_member_buffered(json::Node(value));
    if (!member) return fail(Error::invalid_argument("set member must be a string, number, or boolean"));
    return std::move(*member);
}

uint64_t set_member_token(const SetMember& member) {
    std::vector<uint8_t> encoded;
    if (const std::string* text = std::get_if<std::string>(&member)) {
        encoded.push_back(kStringTag);
        encoded.insert(encoded.end(), text->begin(), text->end());
    } else if (const platform::json::JsonNumber* number = std::get_if<platform::json::JsonNumber>(&member)) {
        std::string decimal;
        platform::json::write_json_number(decimal, *number);
        encoded.push_back(kNumberTag);
        encoded.insert(encoded.end(), decimal.begin(), decimal.end());
    } else {
        encoded.push_back(kBooleanTag);
        encoded.push_back(std::get<bool>(member) ? 1 : 0);
    }
    return platform::xxh3_64(std::span<const uint8_t>(encoded));
}

uint64_t set_member_byte_len(const SetMember& member) {
    if (const std::string* text = std::get_if<std::string>(&member)) return text->size();
    if (const platform::json::JsonNumber* number = std::get_if<platform::json::JsonNumber>(&member)) {
        std::string decimal;
        platform::json::write_json_number(decimal, *number);
        return decimal.size();
    }
    return 1;
}

}  // namespace rerazuder::core
