#pragma once

#include <deque>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/src/json/json_reader.h"

namespace rerazuder::platform::json::test_support {

// Parses a document that must be valid. Documents live until the program
// ends, so nodes taken from them never dangle.
inline const JsonValue& doc(std::string_view text) {
    static std::deque<JsonValue> documents;
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    documents.push_back(parsed ? std::move(*parsed) : JsonValue());
    return documents.back();
}

}  // namespace rerazuder::platform::json::test_support
