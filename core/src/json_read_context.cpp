#include "core/src/json_read_context.h"

#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core::schema_json {

namespace {

thread_local TextReading* current = nullptr;

const json::TextSpan* span_of(const json::Node& node) {
    if (current == nullptr) return nullptr;
    auto found = current->positions().spans.find(&node.value());
    return found == current->positions().spans.end() ? nullptr : &found->second;
}

}  // namespace

TextReading::TextReading(std::string_view text, const json::JsonValue& root)
    : text_(text), positions_(json::locate_values(text, root)), outer_(current) {
    current = this;
}

TextReading::~TextReading() { current = outer_; }

std::string TextReading::positioned(const json::ReadError& error) const {
    const std::size_t at = stopped_at_.value_or(text_.empty() ? 0 : text_.size() - 1);
    return json::json_error_at(text_, error.message, at).text();
}

TextReading* text_reading() { return current; }

void note_end(const json::Node& node) {
    if (const json::TextSpan* span = span_of(node); span != nullptr && span->end > 0) {
        current->note(span->end - 1);
    }
}

std::optional<std::string_view> source_text(const json::Node& node) {
    const json::TextSpan* span = span_of(node);
    if (span == nullptr) return std::nullopt;
    return current->text().substr(span->begin, span->end - span->begin);
}

std::size_t text_begin(const json::Node& node) {
    const json::TextSpan* span = span_of(node);
    return span != nullptr ? span->begin : 0;
}

json::ReadStatus refuse_surplus_in_text(const json::Node& array, std::size_t expected) {
    if (current == nullptr || !array.is_array() || array.elements().size() <= expected) return {};
    return syntax_error("trailing characters", text_begin(array.child(array.elements()[expected])));
}

json::Failure syntax_error(std::string_view message, std::size_t offset) {
    if (current != nullptr) current->note(offset);
    return json::Failure(json::ReadError{std::string(message)});
}

json::ReadStatus read_fields(json::Node node, const json::RecordShape& shape,
                             std::initializer_list<json::FieldSlot> fields) {
    if (current != nullptr && node.is_object()) {
        auto repeated = current->positions().repeated.find(&node.value());
        if (repeated != current->positions().repeated.end()) {
            for (const json::RepeatedKey& key : repeated->second) {
                for (const json::FieldSlot& field : fields) {
                    if (field.name() == key.key) {
                        current->note(key.at);
                        return json::duplicate_field(field.name());
                    }
                }
            }
        }
    }
    // Text readers stop at the first element the record has no field for.
    if (auto surplus = refuse_surplus_in_text(node, fields.size()); !surplus) return surplus;
    auto status = json::read_record(node, shape, fields);
    if (!status) note_end(node);
    return status;
}

json::ReadResult<json::ExternalVariant> read_external(json::Node node, json::NameList names) {
    // Buffered content keeps a variant given by number as it was set aside.
    if (node.buffered() && node.value().is_number()) {
        auto index = json::read_variant_identifier(node, names);
        if (!index) {
            note_end(node);
            return json::Failure(std::move(index.error()));
        }
        return json::ExternalVariant{*index, std::nullopt};
    }
    if (current != nullptr) {
        const json::TextSpan* span = span_of(node);
        const std::size_t begin = span != nullptr ? span->begin : 0;
        if (!node.value().is_string() && !node.is_object()) return syntax_error("expected value", begin);
        if (node.is_object() && node.entries().size() != 1) {
            if (node.entries().size() == 0) {
                return syntax_error("expected value", span != nullptr ? span->end - 1 : 0);
            }
            const json::Node first = node.child(node.entries().begin()->value);
            const json::TextSpan* first_span = span_of(first);
            return syntax_error("expected value", first_span != nullptr ? first_span->end - 1 : begin);
        }
        // The tree kept one of a repeated key, but the text held a second key
        // where the object had to close.
        if (node.is_object()) {
            auto repeated = current->positions().repeated.find(&node.value());
            if (repeated != current->positions().repeated.end()) {
                return syntax_error("expected value", repeated->second.front().at);
            }
        }
    }
    auto variant = json::read_external_variant(node, names);
    if (!variant) note_end(node);
    return variant;
}

json::ReadResult<std::size_t> read_unit(json::Node node, json::NameList names) {
    auto variant = read_external(node, names);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (auto unit = json::expect_unit_content(*variant); !unit) {
        note_end(node);
        return json::Failure(std::move(unit.error()));
    }
    return variant->index;
}

json::ReadResult<json::InternalVariant> read_internal(json::Node node, std::string_view expected,
                                                      json::NameList tags) {
    constexpr std::string_view kTagKey = "kind";
    // The tree keeps one value of a repeated key; only the text shows the repeat.
    if (TextReading* text = text_reading(); text != nullptr && node.is_object()) {
        const auto& repeated = text->positions().repeated;
        if (auto found = repeated.find(&node.value()); found != repeated.end()) {
            for (const json::RepeatedKey& key : found->second) {
                if (key.key == kTagKey) {
                    text->note(key.at);
                    return json::duplicate_field(kTagKey);
                }
            }
        }
    }
    auto variant = json::read_internal_variant(node, expected, tags, kTagKey);
    if (!variant) note_end(node);
    return variant;
}

}  // namespace rerazuder::core::schema_json

namespace rerazuder::core {

namespace json = platform::json;

namespace {

thread_local std::size_t measured_scopes = 0;

}  // namespace

MeasuredNesting::MeasuredNesting() { ++measured_scopes; }

MeasuredNesting::~MeasuredNesting() { --measured_scopes; }

json::ReadStatus check_tree_nesting(const json::JsonValue& value) {
    if (measured_scopes > 0) return {};
    if (json::nesting_depth(value, json::max_json_nesting) > json::max_json_nesting) {
        return json::Failure(json::ReadError{"recursion limit exceeded"});
    }
    return {};
}

}  // namespace rerazuder::core
