#include "platform/src/json/enum_readers.h"

#include <fmt/format.h>

namespace rerazuder::platform::json {

namespace {

ReadResult<std::size_t> lookup_name(std::string_view name, NameList names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return unknown_variant(name, names);
}

}  // namespace

ReadResult<std::size_t> read_variant_identifier(Node node, NameList names) {
    if (const std::string* name = node.value().as_string()) return lookup_name(*name, names);
    const JsonNumber* number = node.value().as_number();
    if (node.buffered() && number != nullptr && number->kind() == JsonNumber::Kind::unsigned_int) {
        if (number->unsigned_value() >= names.size()) {
            return invalid_value(node, fmt::format("variant index 0 <= i < {}", names.size()));
        }
        return static_cast<std::size_t>(number->unsigned_value());
    }
    return invalid_type(node, "variant identifier");
}

ReadResult<ExternalVariant> read_external_variant(Node node, NameList names) {
    if (const std::string* name = node.value().as_string()) {
        auto index = lookup_name(*name, names);
        if (!index) return Failure(std::move(index.error()));
        return ExternalVariant{*index, std::nullopt};
    }
    if (!node.is_object()) return invalid_type(node, "string or map");
    auto entries = node.entries();
    if (entries.size() != 1) return invalid_value(node, "map with a single key");
    const JsonMember& entry = *entries.begin();
    auto index = lookup_name(entry.key, names);
    if (!index) return Failure(std::move(index.error()));
    return ExternalVariant{*index, node.child(entry.value)};
}

ReadStatus expect_unit_content(const ExternalVariant& variant) {
    if (!variant.content) return {};
    const Node& content = *variant.content;
    if (content.value().is_null()) return {};
    if (content.buffered() && content.is_object() && content.entries().size() == 0) return {};
    return invalid_type(content, "unit");
}

ReadResult<Node> newtype_content(const ExternalVariant& variant) {
    if (!variant.content) return invalid_type(unit_variant_found, "newtype variant");
    return *variant.content;
}

ReadResult<Node> struct_content(const ExternalVariant& variant) {
    constexpr std::string_view expected = "struct variant";
    if (!variant.content) return invalid_type(unit_variant_found, expected);
    const Node& content = *variant.content;
    if (content.is_object() || (content.buffered() && content.is_array())) return content;
    return invalid_type(content, expected);
}

ReadResult<std::size_t> read_unit_variant(Node node, NameList names) {
    auto variant = read_external_variant(node, names);
    if (!variant) return Failure(std::move(variant.error()));
    if (auto unit = expect_unit_content(*variant); !unit) return Failure(std::move(unit.error()));
    return variant->index;
}

ReadResult<InternalVariant> read_internal_variant(Node node, std::string_view expected,
                                                  NameList names, std::string_view tag_key) {
    if (node.is_array()) {
        auto items = node.elements();
        if (items.empty()) return missing_field(tag_key);
        auto index = read_variant_identifier(node.child(items[0]), names);
        if (!index) return Failure(std::move(index.error()));
        return InternalVariant{*index, node.without_first_elements(1).as_buffered()};
    }
    if (!node.is_object()) return invalid_type(node, expected);
    std::optional<std::size_t> tag_index;
    std::size_t tag_position = 0;
    std::size_t position = 0;
    for (const JsonMember& entry : node.entries()) {
        if (entry.key == tag_key) {
            if (tag_index) return duplicate_field(tag_key);
            auto index = read_variant_identifier(node.child(entry.value), names);
            if (!index) return Failure(std::move(index.error()));
            tag_index = *index;
            tag_position = position;
        }
        ++position;
    }
    if (!tag_index) return missing_field(tag_key);
    return InternalVariant{*tag_index, node.without_entry(tag_position).as_buffered()};
}

ReadStatus expect_no_fields(const Node& fields) {
    if (fields.is_array() && !fields.elements().empty()) {
        return invalid_length(fields.elements().size(), elements_in_sequence(0));
    }
    return {};
}

ReadResult<AdjacentVariant> read_adjacent_variant(Node node, const AdjacentShape& shape,
                                                  NameList names) {
    if (node.is_array()) {
        auto items = node.elements();
        if (items.empty()) return invalid_length(0, shape.expected);
        auto index = read_variant_identifier(node.child(items[0]), names);
        if (!index) return Failure(std::move(index.error()));
        if (items.size() < 2) return invalid_length(items.size(), shape.expected);
        if (items.size() > 2) return surplus_elements(node, 2);
        return AdjacentVariant{*index, node.child(items[1])};
    }
    if (!node.is_object()) return invalid_type(node, shape.expected);
    std::optional<std::size_t> tag_index;
    std::optional<Node> content;
    for (const JsonMember& entry : node.entries()) {
        if (entry.key == shape.tag_key) {
            if (tag_index) return duplicate_field(shape.tag_key);
            auto index = read_unit_variant(node.child(entry.value), names);
            if (!index) return Failure(std::move(index.error()));
            tag_index = *index;
        } else if (entry.key == shape.content_key) {
            if (content) return duplicate_field(shape.content_key);
            // Content met before the tag waits as buffered content.
            content = tag_index ? node.child(entry.value) : node.child(entry.value).as_buffered();
        }
    }
    if (!tag_index) return missing_field(shape.tag_key);
    if (!content && shape.content_required) return missing_field(shape.content_key);
    return AdjacentVariant{*tag_index, content};
}

}  // namespace rerazuder::platform::json
