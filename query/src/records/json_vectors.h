#pragma once

// The vector texts of search calls: a dense query as a JSON array of
// numbers, a sparse one as a JSON array of [index, weight] pairs. Errors are
// the reader's message followed by " at line L column C" where the reader
// knows the place.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/src/expected.h"

namespace rerazuder::query {

// Every number becomes the nearest 32-bit float (beyond its range an
// infinity); anything after the array but white space fails.
tl::expected<std::vector<float>, std::string> parse_json_f32_vector(std::string_view text);

// Each element an array of exactly two numbers: an unsigned 32-bit integer
// index, then a weight read as parse_json_f32_vector reads numbers.
tl::expected<std::vector<std::pair<std::uint32_t, float>>, std::string> parse_json_sparse_vector(
    std::string_view text);

}  // namespace rerazuder::query
