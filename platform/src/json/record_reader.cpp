/*
 * Fills a record's fields from a JSON node, choosing the object or array form by the node's kind
 * and refusing anything else as an invalid type. Object nodes and loose member lists share one
 * loop that matches entries to fields by key, differing only in how a value becomes a node; arrays
 * match by position instead. Reading stops at the first error, and targets filled before it keep
 * their new values, so a caller should use them only after success.
 */
#include "platform/src/json/record_reader.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace rerazuder::platform::json {

namespace {

std::string array_form_expectation(std::string_view expected, std::size_t field_count) {
    if (field_count == 1) return fmt::format("{} with 1 element", expected);
    return fmt::format("{} with {} elements", expected, field_count);
}

// The fields a record's entries have named so far: in one word for a
// record of up to 64 fields rather than on the heap.
class SeenFields {
public:
    // The array form of make_unique zeroes its elements, so both representations start with no
    // field seen. With 64 fields the last index is 63, the highest shift a 64-bit word allows; 65
    // fields go to the heap.
    explicit SeenFields(std::size_t count) {
        if (count > 64) spilled_ = std::make_unique<bool[]>(count);
    }
    bool test(std::size_t i) const { return spilled_ ? spilled_[i] : ((bits_ >> i) & 1) != 0; }
    void set(std::size_t i) {
        if (spilled_) {
            spilled_[i] = true;
        } else {
            bits_ |= std::uint64_t{1} << i;
        }
    }

private:
    std::uint64_t bits_ = 0;
    std::unique_ptr<bool[]> spilled_;
};

// The field named `key` (a record's field names are distinct), or
// `fields.size()`. Entries mostly come in the fields' order, so the field
// after the one matched last, `expected`, is tried before the scan.
std::size_t field_position(std::initializer_list<FieldSlot> fields, std::string_view key, std::size_t expected) {
    // `expected` equals the count once the last field has matched, so it is range-checked before
    // it is used as an index.
    const std::size_t count = fields.size();
    if (expected < count && fields.begin()[expected].name() == key) return expected;
    for (std::size_t i = 0; i < count; ++i) {
        if (fields.begin()[i].name() == key) return i;
    }
    return count;
}

// `entries` in document order; `value_node` makes the node of an entry's value.
template <class Entries, class MakeNode>
ReadStatus read_entries(const Entries& entries, MakeNode value_node, const RecordShape& shape,
                        std::initializer_list<FieldSlot> fields) {
    SeenFields seen(fields.size());
    std::size_t next = 0;
    for (const JsonMember& entry : entries) {
        const std::size_t i = field_position(fields, entry.key, next);
        if (i == fields.size()) {
            // `next` stays put on a skipped key: with fields a, b and entries a, x, b, the key b
            // is still found at position 1 without a scan.
            if (shape.unknown_keys == UnknownKeys::skip) continue;
            std::vector<std::string_view> names;
            names.reserve(fields.size());
            for (const FieldSlot& field : fields) names.push_back(field.name());
            return unknown_field(entry.key, names);
        }
        const FieldSlot& field = fields.begin()[i];
        // Tested before the value is read, so a repeated key fails with the target still holding
        // what the first entry gave.
        if (seen.test(i)) return duplicate_field(field.name());
        seen.set(i);
        next = i + 1;
        if (auto read = field.read(value_node(entry.value)); !read) return read;
    }
    // Runs only after every entry was read without error, so a bad value or a refused key is
    // reported ahead of a missing field.
    std::size_t i = 0;
    for (const FieldSlot& field : fields) {
        if (!seen.test(i++)) {
            switch (field.absent()) {
                case Absent::fails:
                    return missing_field(field.name());
                case Absent::keeps_value:
                    break;
                case Absent::none_in_object:
                    field.make_none();
                    break;
            }
        }
    }
    return {};
}

ReadStatus read_object_form(Node node, const RecordShape& shape,
                            std::initializer_list<FieldSlot> fields) {
    return read_entries(
        node.entries(), [&](const JsonValue& value) { return node.child(value); }, shape, fields);
}

ReadStatus read_array_form(Node node, const RecordShape& shape,
                           std::initializer_list<FieldSlot> fields) {
    auto items = node.elements();
    std::size_t i = 0;
    for (const FieldSlot& field : fields) {
        if (i < items.size()) {
            if (auto read = field.read(node.child(items[i])); !read) return read;
        } else if (field.absent() != Absent::keeps_value) {
            // With a defaulted field, then a required one, and an empty array, `i` is 1 and the
            // array's length 0: the flag picks which of the two is reported.
            const std::size_t at = shape.short_array_at_field ? i : items.size();
            return invalid_length(at, array_form_expectation(shape.expected, fields.size()));
        }
        ++i;
    }
    // Checked last, so an element that fails to read is reported before the array's excess length.
    if (items.size() > fields.size()) return surplus_elements(node, fields.size());
    return {};
}

}  // namespace

ReadStatus read_record_members(std::span<const JsonMember> members, const RecordShape& shape,
                               std::initializer_list<FieldSlot> fields) {
    return read_entries(
        members, [](const JsonValue& value) { return Node(value, NodeForm::buffered); }, shape,
        fields);
}

ReadStatus read_record(Node node, const RecordShape& shape, std::initializer_list<FieldSlot> fields) {
    if (node.is_object()) return read_object_form(node, shape, fields);
    if (node.is_array()) return read_array_form(node, shape, fields);
    return invalid_type(node, shape.expected);
}

}  // namespace rerazuder::platform::json
