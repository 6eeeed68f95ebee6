#pragma once

// The encoded sparse vector stored in a column under a Sparse index: a u64
// little-endian entry count, then per entry a u32 index and an f32 weight,
// both little-endian. A value holds exactly its entries: bytes after the last
// one are refused.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

struct SparseEntry {
    uint32_t index = 0;
    float weight = 0;
};

// Fails with UnexpectedEnd when the bytes are short of the count or of the
// entries it announces, with TrailingBytes when bytes follow the last entry.
platform::CodecResult<std::vector<SparseEntry>> decode_sparse_vector(std::span<const uint8_t> bytes);

// The bytes decode_sparse_vector reads back: 8 + 8 * terms.size(), terms in
// the given order. Writing into memory cannot fail; a failure would be
// reported as Serialization.
Result<std::vector<uint8_t>> encode_sparse_terms(std::span<const SparseEntry> terms);

}  // namespace rerazuder::core
