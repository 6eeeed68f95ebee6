#pragma once

// Running record readers over JSON text in table-driven tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core::testing {

namespace json = platform::json;

// Parses `text` and reads its root with `reader`, from the tree or as
// buffered content.
template <class R>
auto read_text(R reader, std::string_view text, json::NodeForm form = json::NodeForm::tree) {
    auto document = json::parse_json(text);
    EXPECT_TRUE(document) << text;
    if (!document) document = json::JsonValue();
    return reader(json::Node(*document, form));
}

// The reader's message, or nullopt when it read the text.
template <class R>
std::optional<std::string> read_failure(R reader, std::string_view text,
                                        json::NodeForm form = json::NodeForm::tree) {
    auto read = read_text(reader, text, form);
    if (read) return std::nullopt;
    return read.error().message;
}

// One row of a reading table: the input reads as `outcome`'s record, or
// fails with `outcome`'s message.
template <class T>
struct ReadCase {
    std::string input;
    std::variant<T, std::string> outcome;
};

// Runs `read` (text in, a result out) over every case.
template <class T, class Read>
void check_read_cases(const std::vector<ReadCase<T>>& cases, Read read) {
    for (const ReadCase<T>& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = read(c.input);
        if (const T* expected = std::get_if<T>(&c.outcome)) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, std::get<std::string>(c.outcome));
        }
    }
}

}  // namespace rerazuder::core::testing
