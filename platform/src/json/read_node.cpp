/*
 * Makes narrowed or relabelled views of a document value and words a value for error messages.
 * Each view is a changed copy of the small Node over the same value, and the limits it stores take
 * effect when elements() or entries() is called.
 */
#include "platform/src/json/read_node.h"

#include "platform/src/json/json_writer.h"

namespace rerazuder::platform::json {

Node Node::as_buffered() const {
    Node copy = *this;
    copy.form_ = NodeForm::buffered;
    return copy;
}

std::span<const JsonValue> Node::elements() const {
    std::span<const JsonValue> all(*value_->as_array());
    // Clamped because a subspan starting past the end is undefined: dropping 3 of 2 elements gives
    // an empty span.
    return all.subspan(std::min(dropped_elements_, all.size()));
}

Node Node::without_first_elements(std::size_t count) const {
    Node copy = *this;
    // Adds to earlier drops, so dropping 1 twice leaves out 2.
    copy.dropped_elements_ += count;
    return copy;
}

Node::Entries Node::entries() const { return Entries(*value_->as_object(), hidden_entry_); }

Node Node::without_entry(std::size_t position) const {
    Node copy = *this;
    // Replaces any position hidden before, so at most one entry is hidden; the position counts
    // within the whole object.
    copy.hidden_entry_ = position;
    return copy;
}

std::string Node::describe() const {
    switch (value_->kind()) {
        case JsonKind::null:
            return wording_ == NullWording::unit_value ? "unit value" : "null";
        case JsonKind::boolean:
            return *value_->as_bool() ? "boolean `true`" : "boolean `false`";
        case JsonKind::number: {
            const JsonNumber& number = *value_->as_number();
            std::string out = number.is_integer() ? "integer `" : "floating point `";
            write_json_number(out, number);
            out.push_back('`');
            return out;
        }
        case JsonKind::string: {
            std::string out = "string ";
            // The writer adds the quotes and escapes, so none are added here.
            write_json_string(out, *value_->as_string());
            return out;
        }
        case JsonKind::array:
            return "sequence";
        case JsonKind::object:
            return "map";
    }
    return {};
}

}  // namespace rerazuder::platform::json
