#pragma once

// Fixed outputs of record forms: what a record's readers make of a table of
// inputs in each reading manner, and what its writers give. A mismatch prints
// the actual outcome in the table's own spelling.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/debug_text.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"
#include "core/src/schema/schema_json_text.h"

namespace rerazuder::core::goldens {

namespace json = platform::json;

// A record's texts by its own members where it keeps them, else by its
// forms (record_forms.h): the goldens take both kinds of record alike.
template <class T>
std::string text_of_record(const T& record) {
    if constexpr (requires { record.to_json_text(); }) {
        return record.to_json_text();
    } else {
        return to_json_text(record);
    }
}
template <class T>
auto tree_of_record(const T& record) {
    if constexpr (requires { record.to_json_value(); }) {
        return record.to_json_value();
    } else {
        return to_json_value(record);
    }
}
template <class T>
std::string debug_of_record(const T& record) {
    return debug_text::value(record);
}

struct ReadCase {
    std::string input;
    // "tree: ...\nbuffered: ...\ntext: ..." or, when the tree and buffered
    // readings agree, "tree+buffered: ...\ntext: ...".
    std::string outcome;
};

// An expectation of "?" is one not captured yet: with
// RERAZUDER_PRINT_GOLDENS set, the actual outcome is printed for capture.
inline void expect_golden(const std::string& actual, const std::string& expected) {
    if (expected == "?" && std::getenv("RERAZUDER_PRINT_GOLDENS") != nullptr) {
        std::printf("@@GOLDEN@@%s@@END@@\n", actual.c_str());
    }
    EXPECT_EQ(actual, expected);
}

template <class Result, class Show>
std::string outcome_of(const Result& result, Show show) {
    if (!result) return "error " + result.error().message;
    return "ok " + show(*result);
}

// Reads `input` from the tree, as buffered content and from text (with
// positions and repeated-key refusal).
template <class R, class Show>
std::string read_outcomes(const std::string& input, R reader, Show show) {
    auto document = json::parse_json(input);
    if (!document) return "syntax " + document.error().text();
    const std::string tree = outcome_of(reader(json::Node(*document)), show);
    const std::string buffered = outcome_of(reader(json::Node(*document, json::NodeForm::buffered)), show);
    const std::string text = outcome_of(read_record_text(input, reader), show);
    if (tree == buffered) return "tree+buffered: " + tree + "\ntext: " + text;
    return "tree: " + tree + "\nbuffered: " + buffered + "\ntext: " + text;
}

template <class R, class Show>
void expect_read_cases(const std::vector<ReadCase>& cases, R reader, Show show) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.input);
        expect_golden(read_outcomes(c.input, reader, show), c.outcome);
    }
}

// What `write` writes compactly, then indented.
template <class W>
std::string written_texts(W write) {
    std::string compact;
    json::JsonWriter flat(compact);
    write(flat);
    std::string indented;
    json::JsonWriter pretty(indented, "  ");
    write(pretty);
    return compact + "\n" + indented;
}

// The same, with whether the record's compact text and tree agree with what
// `write` writes compactly.
template <class W>
std::string written_texts(W write, const std::string& text, const json::JsonValue& tree) {
    std::string texts = written_texts(write);
    const std::string compact = texts.substr(0, texts.find('\n'));
    std::string agreement = text == compact ? "\ntext: same" : "\ntext: " + text;
    const std::string tree_text = json::to_json_string(tree);
    agreement += tree_text == compact ? "\ntree: same" : "\ntree: " + tree_text;
    return texts.insert(compact.size(), agreement);
}

}  // namespace rerazuder::core::goldens
