#pragma once

// The bytes of the statement visitors' rows: the byte estimates the SQL
// statement paths charge to their limits, the hashing of the byte-string keys
// they keep in hash containers (foreign-key parent keys, a view's touched
// groups) and the composite key of a foreign key's columns in one row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/row.h"
#include "core/src/table/row_visitors/query_error.h"
#include "core/src/value.h"
#include "platform/include/hashing.h"

// The byte estimates the SQL statement paths charge to their limits: a
// value's payload and a whole row held in a statement's row set.

namespace rerazuder::core {

// Null 0, Bool 1, Int64 and Float64 8, Bytes and Json their length,
// Embedding and GeneratedEmbedding 4 per component, Decimal and Uuid 16,
// Interval 20.
uint64_t value_payload_bytes(const Value& value);

// 96, plus 64 per cell slot, plus each value's payload, saturating. A
// column map is a packed array without free slots, so its slots are its
// cells.
uint64_t row_set_byte_estimate(const Row& row);

// Hashing of the byte-string keys the statement visitors keep in hash
// containers (foreign-key parent keys, a view's touched groups).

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
