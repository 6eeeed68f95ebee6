#pragma once

// Helpers of the routine record tests: read a record from JSON text and say
// what came out as the writer's text, so that case tables can give either the
// expected record (as its written form) or the exact failure message.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "platform/include/json.h"

namespace rerazuder::core::testing {

namespace json = platform::json;

// A reader case: the input text and what reading it gives, either the written
// form of the record read ("=" + text) or the failure message.
struct ReadCase {
    std::string input;
    std::string outcome;
};

inline std::string read_back(std::string_view written) { return "=" + std::string(written); }

// The compact text a serialize_* writer, (record, JsonWriter&) ->
// Result<void>, gives for `record`.
template <class T, class W>
std::string written_text(const T& record, W write) {
    std::string out;
    json::JsonWriter writer(out);
    auto status = write(record, writer);
    EXPECT_TRUE(status) << status.error().message();
    return out;
}

// Adapts a serialize_* writer to the `write` of the readers below, which
// takes the record and gives its text.
template <class W>
auto text_of(W write) {
    return [write](const auto& record) { return written_text(record, write); };
}

// Reads `input` as a parsed tree, in `form`, and describes the outcome as in
// ReadCase: the written form of what was read, or the failure message.
template <class R, class W>
std::string outcome_of(R reader, W write, std::string_view input,
                       json::NodeForm form = json::NodeForm::tree) {
    auto document = json::parse_json(input);
    if (!document) return "unparsable test input: " + document.error().text();
    auto read = reader(json::Node(*document, form));
    if (!read) return read.error().message;
    return read_back(write(*read));
}

// Reads `input` from JSON text: syntax errors carry their position.
template <class R, class W>
std::string text_outcome_of(R reader, W write, std::string_view input) {
    auto read = json::read_json_text(input, reader);
    if (!read) return read.error().message;
    return read_back(write(*read));
}

template <class R, class W>
void expect_cases(R reader, W write, const std::vector<ReadCase>& cases,
                  json::NodeForm form = json::NodeForm::tree) {
    for (const ReadCase& c : cases) {
        EXPECT_EQ(outcome_of(reader, write, c.input, form), c.outcome) << c.input;
    }
}

// The tree with the members of every object in reverse order: records read
// the same, and adjacently tagged values then meet their content before their
// kind, which is read as buffered content.
inline json::JsonValue reversed_members(const json::JsonValue& value) {
    if (const json::JsonArray* items = value.as_array()) {
        json::JsonArray out;
        for (const json::JsonValue& item : *items) out.push_back(reversed_members(item));
        return out;
    }
    if (const json::JsonObject* object = value.as_object()) {
        json::JsonObject out;
        for (auto member = object->members().rbegin(); member != object->members().rend(); ++member) {
            out.insert(member->key, reversed_members(member->value));
        }
        return out;
    }
    return value;
}

}  // namespace rerazuder::core::testing
