#pragma once

// The composite key of a foreign key's columns in one row: per column, in
// list order, the 4-byte big-endian length of the value's key bytes and
// those bytes.

#include <cstdint>
#include <optional>
#include <span>

#include "core/src/row.h"
#include "core/src/table/row_visitors/byte_key_hash.h"
#include "core/src/table/row_visitors/query_error.h"

namespace rerazuder::core {

inline constexpr uint64_t kFkCompositeKeyByteLimit = 67108864;

// Absent when a listed column is missing from the row or holds Null; an
// empty list gives the empty key. The listed values' payload bytes plus 4
// per column are summed first, and a sum over kFkCompositeKeyByteLimit
// fails with ResourceLimitExceeded as Core.
QueryResult<std::optional<ByteKey>> encode_fk_composite_key(const Row& row, std::span<const uint16_t> columns);

}  // namespace rerazuder::core
