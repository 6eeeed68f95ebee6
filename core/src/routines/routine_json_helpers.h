#pragma once

// Helpers shared by the routine records' JSON readers and writers.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/src/error.h"
#include "core/src/json_read_context.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// A failure of the hand-written trigger readers: a plain text of their own
// ("missing kind"), not one of the record readers' messages.
inline platform::json::Failure routine_text_failure(std::string text) {
    return platform::json::Failure(platform::json::ReadError{std::move(text)});
}

// The object a hand-written trigger reader reads and its "kind" as an index
// into `names`: "expected object", "missing kind" (absent or not a string),
// or "unknown {what} kind: {kind}".
template <std::size_t N>
platform::json::ReadResult<std::pair<const platform::json::JsonObject*, std::size_t>> read_plain_kind(
    const platform::json::JsonValue& value, const std::array<std::string_view, N>& names,
    std::string_view what) {
    const platform::json::JsonObject* object = value.as_object();
    if (object == nullptr) return routine_text_failure("expected object");
    const platform::json::JsonValue* kind = object->find("kind");
    if (kind == nullptr || !kind->is_string()) return routine_text_failure("missing kind");
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == *kind->as_string()) return std::pair{object, i};
    }
    return routine_text_failure(fmt::format("unknown {} kind: {}", what, *kind->as_string()));
}

// Named entries, an object's members in order, as [[name, value], ...], each
// value written by `write_value`.
template <class Entries, class WriteValue>
void write_named_entries(platform::json::JsonWriter& out, const Entries& entries, WriteValue write_value) {
    out.begin_array();
    for (const auto& entry : entries) {
        out.begin_array();
        out.string(entry.name);
        write_value(out, entry.value);
        out.end_array();
    }
    out.end_array();
}

// The document tree of a text a routine writer wrote once the record passed
// its depth and text check; such a text always parses.
inline platform::json::JsonValue checked_text_to_tree(std::string_view text) {
    auto tree = platform::json::parse_json(text);
    if (!tree) {
        platform::invariant_failed("a checked routine record wrote unreadable JSON: " +
                                   tree.error().text());
    }
    return std::move(*tree);
}

// The tree of what `serialize` (a writer that checks the record first)
// writes, or its refusal with nothing built.
template <class T>
Result<platform::json::JsonValue> checked_tree_of(const T& record,
                                                  Result<void> (*serialize)(const T&, platform::json::JsonWriter&)) {
    std::string text;
    platform::json::JsonWriter writer(text);
    RZ_TRY_VOID(serialize(record, writer));
    return checked_text_to_tree(text);
}

// The manner of the records that stand only inside steps (steps,
// conditions, cells): their content was set aside until its kind was known,
// so surplus elements keep the tree's rule (counted against the sequence
// length), while a member repeated in the text is still refused.
inline platform::json::ReadStatus read_set_aside_fields(platform::json::Node node,
                                                        const platform::json::RecordShape& shape,
                                                        std::initializer_list<platform::json::FieldSlot> fields) {
    if (!node.is_array()) return schema_json::read_fields(node, shape, fields);
    auto status = platform::json::read_record(node, shape, fields);
    if (!status) schema_json::note_end(node);
    return status;
}

}  // namespace rerazuder::core
