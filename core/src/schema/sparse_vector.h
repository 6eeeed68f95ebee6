#pragma once

// The encoded sparse vector stored in a column under a Sparse index: a u64
// little-endian entry count, then per entry a u32 index and an f32 weight,
// both little-endian. A value holds exactly its entries: bytes after the last
// one are refused.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace rerazuder::core {

struct SparseEntry {
    uint32_t index = 0;
    float weight = 0;
};

tl::expected<std::vector<SparseEntry>, std::string> decode_sparse_vector(
    std::span<const uint8_t> bytes);

}  // namespace rerazuder::core
