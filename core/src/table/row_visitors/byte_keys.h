#pragma once

// The byte-string keys of the statement visitors: their hashing in hash
// containers (foreign-key parent keys, a view's touched groups) and the
// composite key of a foreign key's columns in one row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/row.h"
#include "core/src/table/row_visitors/query_error.h"
#include "platform/src/hash/xxh3.h"

// Hashing of the byte-string keys the statement visitors keep in hash
// containers (foreign-key parent keys, a view's touched groups).

namespace rerazuder::core {

using ByteKey = std::vector<uint8_t>;

struct ByteKeyHash {
    std::size_t operator()(const ByteKey& key) const { return static_cast<std::size_t>(platform::xxh3_64(key)); }
};

// The composite key of a foreign key's columns in one row: per column, in
// list order, the 4-byte big-endian length of the value's key bytes and
// those bytes.

inline constexpr uint64_t kFkCompositeKeyByteLimit = 67108864;

// Absent when a listed column is missing from the row or holds Null; an
// empty list gives the empty key. The listed values' payload bytes plus 4
// per column are summed first, and a sum over kFkCompositeKeyByteLimit
// fails with ResourceLimitExceeded as Core.
QueryResult<std::optional<ByteKey>> encode_fk_composite_key(const Row& row, std::span<const uint16_t> columns);

}  // namespace rerazuder::core
