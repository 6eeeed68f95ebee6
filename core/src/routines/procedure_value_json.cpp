#include "core/src/routines/procedure_value_json.h"

#include <string>
#include <utility>

#include "core/src/json_read_context.h"
#include "core/src/routines/routine_json_helpers.h"
#include "core/src/serialization/value_form.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
using json::ReadResult;

namespace {

constexpr std::string_view kExpected = "adjacently tagged enum ProcedureValue";
constexpr std::string_view kPair = "a tuple of size 2";
constexpr json::AdjacentTagging kTagging{{kExpected}, kProcedureValueKindNames};

ReadResult<ProcedureValue> read_value(json::Node node);

// Text rules the tree cannot show: a repeated "kind" or "value" (the tree
// kept one of them) is a duplicate field, and a third element of a pair or
// an array form read straight from the text is "trailing characters", as
// the text reader meets it. Content set aside until its kind was known keeps
// the tree's length error.
json::ReadStatus refuse_repeated_members(json::Node node) {
    schema_json::TextReading* text = schema_json::text_reading();
    if (text == nullptr || !node.is_object()) return {};
    auto found = text->positions().repeated.find(&node.value());
    if (found == text->positions().repeated.end()) return {};
    for (const json::RepeatedKey& key : found->second) {
        if (key.key == "kind" || key.key == "value") {
            text->note(key.at);
            return json::duplicate_field(key.key);
        }
    }
    return {};
}

template <class T>
ReadResult<T> surplus_pair_elements(json::Node node) {
    if (!node.buffered()) {
        if (auto surplus = schema_json::refuse_surplus_in_text(node, 2); !surplus) {
            return json::Failure(std::move(surplus.error()));
        }
    }
    return json::surplus_elements(node, 2);
}

ReadResult<std::vector<ProcedureValue>> read_value_list(json::Node node) { return json::list_of(&read_value)(node); }

// [name, value]: the name is read before a missing value is reported, and
// surplus elements only once both were read.
ReadResult<ProcedureObjectEntry> read_object_entry(json::Node node) {
    if (!node.is_array()) return json::invalid_type(node, kPair);
    auto items = node.elements();
    if (items.empty()) return json::invalid_length(0, kPair);
    auto name = json::read_string(node.child(items[0]));
    if (!name) return json::Failure(std::move(name.error()));
    if (items.size() < 2) return json::invalid_length(1, kPair);
    auto value = read_value(node.child(items[1]));
    if (!value) return json::Failure(std::move(value.error()));
    if (items.size() > 2) return surplus_pair_elements<ProcedureObjectEntry>(node);
    return ProcedureObjectEntry{std::move(*name), std::move(*value)};
}

ReadResult<ProcedureValue> read_content(ProcedureValueKind kind, json::Node content) {
    switch (kind) {
        case ProcedureValueKind::Literal: {
            auto literal = content.buffered() ? deserialize_value_content(content)
                                              : deserialize_value(content);
            if (!literal) return json::Failure(std::move(literal.error()));
            return ProcedureValue::literal_of(std::move(*literal));
        }
        case ProcedureValueKind::Param:
        case ProcedureValueKind::StepRows:
        case ProcedureValueKind::StepRow:
        case ProcedureValueKind::StepScalar: {
            auto reference = json::read_string(content);
            if (!reference) return json::Failure(std::move(reference.error()));
            ProcedureValue out;
            out.kind = kind;
            out.reference = std::move(*reference);
            return out;
        }
        case ProcedureValueKind::Object: {
            auto entries = json::list_of(&read_object_entry)(content);
            if (!entries) return json::Failure(std::move(entries.error()));
            return ProcedureValue::object(std::move(*entries));
        }
        case ProcedureValueKind::Array: {
            auto elements = read_value_list(content);
            if (!elements) return json::Failure(std::move(elements.error()));
            return ProcedureValue::array(std::move(*elements));
        }
    }
    return ProcedureValue{};
}

// The array form reads the kind and the content before it reports surplus
// elements.
ReadResult<ProcedureValue> read_array_form(json::Node node) {
    auto items = node.elements();
    if (items.empty()) return json::invalid_length(0, kExpected);
    auto index = json::read_variant_identifier(node.child(items[0]), kProcedureValueKindNames);
    if (!index) return json::Failure(std::move(index.error()));
    if (items.size() < 2) return json::invalid_length(1, kExpected);
    auto value = read_content(static_cast<ProcedureValueKind>(*index), node.child(items[1]));
    if (!value) return value;
    if (items.size() > 2) return surplus_pair_elements<ProcedureValue>(node);
    return value;
}

ReadResult<ProcedureValue> read_value(json::Node node) {
    if (node.is_array()) return read_array_form(node);
    if (!node.is_object()) return json::invalid_type(node, kExpected);
    if (auto repeated = refuse_repeated_members(node); !repeated) return json::Failure(std::move(repeated.error()));
    auto variant = kTagging.read(node);
    if (!variant) return json::Failure(std::move(variant.error()));
    return read_content(static_cast<ProcedureValueKind>(variant->index), *variant->content);
}

}  // namespace

ReadResult<ProcedureValue> deserialize_procedure_value(json::Node node) {
    return read_within_nesting_limit(node, &read_value);
}

ReadResult<ProcedureValue> deserialize_procedure_value_content(json::Node node) {
    return read_within_nesting_limit(node.as_buffered(), &read_value);
}

ReadResult<std::vector<ProcedureValue>> deserialize_procedure_value_list(json::Node node) {
    return read_within_nesting_limit(node, &read_value_list);
}

ReadResult<std::vector<ProcedureValue>> deserialize_procedure_value_list_content(json::Node node) {
    return read_within_nesting_limit(node.as_buffered(), &read_value_list);
}

void measure_json_depth(json::WrittenDepth& depth, const ProcedureValue& value, std::size_t above) {
    if (!depth.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (value.kind) {
        case ProcedureValueKind::Literal: measure_literal(depth, value.literal, level); break;
        case ProcedureValueKind::Object:
            if (!depth.open(level + 1)) return;
            for (const ProcedureObjectEntry& entry : value.entries) {
                depth.text(entry.name);
                if (!depth.open(level + 2)) return;
                measure_json_depth(depth, entry.value, level + 2);
            }
            break;
        case ProcedureValueKind::Array:
            if (!depth.open(level + 1)) return;
            for (const ProcedureValue& element : value.elements) {
                measure_json_depth(depth, element, level + 1);
            }
            break;
        default: depth.text(value.reference); break;
    }
}

void write_checked_procedure_value(json::JsonWriter& out, const ProcedureValue& value) {
    kTagging.write(out, static_cast<std::size_t>(value.kind), [&](json::JsonWriter& content) {
        switch (value.kind) {
            case ProcedureValueKind::Literal: value.literal.write_json(content); break;
            case ProcedureValueKind::Object:
                write_named_entries(content, value.entries, &write_checked_procedure_value);
                break;
            case ProcedureValueKind::Array:
                content.begin_array();
                for (const ProcedureValue& element : value.elements) write_checked_procedure_value(content, element);
                content.end_array();
                break;
            default: content.string(value.reference); break;
        }
    });
}

Result<void> serialize_procedure_value(const ProcedureValue& value, json::JsonWriter& out) {
    json::WrittenDepth depth;
    measure_json_depth(depth, value, 0);
    if (auto check = check_readable(depth, "procedure value"); !check) return check;
    write_checked_procedure_value(out, value);
    return {};
}

}  // namespace rerazuder::core
