#include "query/src/records/json_vectors.h"

#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

constexpr std::string_view kPairExpected = "a tuple of size 2";
constexpr std::string_view kSetMemberMismatch = "data did not match any variant of untagged enum SetMember";

template <class T>
tl::expected<T, std::string> whole_text(std::string_view text, auto reader) {
    auto read = json::read_json_text_directly(text, reader);
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

json::ReadResult<float> json_read_f32(json::JsonTextReader& in) {
    const auto next = in.peek();
    if (next == '[' || next == '{') return json::refuse_value(in, "f32");
    auto value = in.read_value();
    if (!value) return json::Failure(std::move(value.error()));
    auto number = json::read_f32(json::Node(*value));
    if (!number) return in.fail(number.error());
    return *number;
}

json::ReadResult<SparsePair> json_read_sparse_pair(json::JsonTextReader& in) {
    if (in.peek() != '[') return json::refuse_value(in, kPairExpected);
    if (auto opened = in.begin_array(); !opened) return json::Failure(std::move(opened.error()));
    SparsePair pair;
    for (std::size_t position = 0; position < 2; ++position) {
        auto more = in.next_element();
        if (!more) return json::Failure(std::move(more.error()));
        if (!*more) return in.fail(json::invalid_length(position, kPairExpected).value());
        if (position == 0) {
            auto index = json::json_read_u32(in);
            if (!index) return json::Failure(std::move(index.error()));
            pair.first = *index;
        } else {
            auto weight = json_read_f32(in);
            if (!weight) return json::Failure(std::move(weight.error()));
            pair.second = *weight;
        }
    }
    if (auto closed = in.end_fixed_array(); !closed) return json::Failure(std::move(closed.error()));
    return pair;
}

json::ReadResult<SparsePair> read_sparse_pair(json::Node node) {
    return json::pair_of(&json::read_u32, &json::read_f32)(node);
}

json::ReadResult<core::SetMember> read_set_member(json::Node node) {
    const json::JsonValue& value = node.value();
    if (const std::string* text = value.as_string()) return core::SetMember(*text);
    if (const json::JsonNumber* number = value.as_number()) return core::SetMember(*number);
    if (const bool* flag = value.as_bool()) return core::SetMember(*flag);
    return json::Failure(json::ReadError{std::string(kSetMemberMismatch)});
}

json::ReadResult<core::SetMember> json_read_set_member(json::JsonTextReader& in) {
    // An untagged member is read whole before its kind is tested.
    auto value = in.read_value();
    if (!value) return json::Failure(std::move(value.error()));
    auto member = read_set_member(json::Node(*value));
    if (!member) return in.fail(member.error());
    return member;
}

tl::expected<std::vector<float>, std::string> parse_json_f32_vector(std::string_view text) {
    return whole_text<std::vector<float>>(text, json::text_list_of(&json_read_f32));
}

tl::expected<std::vector<SparsePair>, std::string> parse_json_sparse_vector(std::string_view text) {
    return whole_text<std::vector<SparsePair>>(text, json::text_list_of(&json_read_sparse_pair));
}

tl::expected<std::vector<SparsePair>, std::string> parse_json_sparse_vector_bytes(
    std::span<const std::uint8_t> bytes) {
    // The text reader checks every string it reads for valid UTF-8.
    return parse_json_sparse_vector(as_text(bytes));
}

tl::expected<std::vector<core::SetMember>, std::string> parse_json_set_members(std::string_view text) {
    return whole_text<std::vector<core::SetMember>>(text, json::text_list_of(&json_read_set_member));
}

}  // namespace rerazuder::query
