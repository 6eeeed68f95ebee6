#pragma once

// The vector and set texts of search calls and DML literals: a dense query
// as a JSON array of numbers, a sparse one as a JSON array of
// [index, weight] pairs, a member set as a JSON array of strings, numbers
// and booleans. Each reads one whole document with the platform's text
// reader; only white space may follow it. Errors are the reader's message
// followed by " at line L column C".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/conditions.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::query {

using SparsePair = std::pair<std::uint32_t, float>;

// Every number becomes the nearest 32-bit float (beyond its range an
// infinity); anything else is an invalid type expecting "f32".
tl::expected<std::vector<float>, std::string> parse_json_f32_vector(std::string_view text);

// Each element an array of exactly two numbers: an unsigned 32-bit integer
// index, then a weight read as parse_json_f32_vector reads numbers.
tl::expected<std::vector<SparsePair>, std::string> parse_json_sparse_vector(std::string_view text);
// The same from raw bytes, whose strings must be valid UTF-8.
tl::expected<std::vector<SparsePair>, std::string> parse_json_sparse_vector_bytes(
    std::span<const std::uint8_t> bytes);

// Each element a string, a number or a boolean; anything else fails with
// "data did not match any variant of untagged enum SetMember".
tl::expected<std::vector<core::SetMember>, std::string> parse_json_set_members(std::string_view text);

// The element readers, for records that hold these lists.
platform::json::ReadResult<float> json_read_f32(platform::json::JsonTextReader& in);
platform::json::ReadResult<SparsePair> json_read_sparse_pair(platform::json::JsonTextReader& in);
platform::json::ReadResult<core::SetMember> json_read_set_member(platform::json::JsonTextReader& in);
// The same over a tree or buffered content.
platform::json::ReadResult<SparsePair> read_sparse_pair(platform::json::Node node);
platform::json::ReadResult<core::SetMember> read_set_member(platform::json::Node node);

}  // namespace rerazuder::query
