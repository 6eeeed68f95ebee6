#pragma once

// The byte estimates the SQL statement paths charge to their limits: a
// value's payload and a whole row held in a statement's row set.

#include <cstdint>

#include "core/src/row.h"
#include "core/src/value.h"

namespace rerazuder::core {

// Null 0, Bool 1, Int64 and Float64 8, Bytes and Json their length,
// Embedding and GeneratedEmbedding 4 per component, Decimal and Uuid 16,
// Interval 20.
uint64_t value_payload_bytes(const Value& value);

// 96, plus 64 per cell slot, plus each value's payload, saturating. A
// column map is a packed array without free slots, so its slots are its
// cells.
uint64_t row_set_byte_estimate(const Row& row);

}  // namespace rerazuder::core
