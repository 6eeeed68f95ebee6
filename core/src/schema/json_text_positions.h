#pragma once

// Where each value of a parsed JSON text stands in the text, and which keys
// an object repeats. The document tree keeps only the last of repeated keys
// and no positions; readers of text use this to refuse repeated fields and to
// say where they stopped.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/src/json/json_value.h"

namespace rerazuder::core::schema_json {

struct TextSpan {
    std::size_t begin = 0;  // first byte of the value
    std::size_t end = 0;    // one past its last byte
};

struct RepeatedKey {
    std::string key;
    // The closing quote of the repeated occurrence.
    std::size_t at = 0;
};

struct TextPositions {
    std::unordered_map<const platform::json::JsonValue*, TextSpan> spans;
    // Per object, its repeated keys in the order they repeat.
    std::unordered_map<const platform::json::JsonValue*, std::vector<RepeatedKey>> repeated;
};

// `text` must be the exact text `root` was parsed from.
TextPositions locate_values(std::string_view text, const platform::json::JsonValue& root);

// " at line L column C" for a byte offset: lines from 1, the column the
// 1-based byte within its line.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace rerazuder::core::schema_json
