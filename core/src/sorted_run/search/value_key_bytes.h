#pragma once

// The byte form of a cell value used by index keys and key conditions.
// Fixed-width parts are big-endian so that byte order follows numeric order
// for non-negative integers.

#include <cstdint>
#include <vector>

#include "core/src/value.h"

namespace rerazuder::core {

// Null empty; Bool one byte; Int64 and Float64 eight bytes; Bytes and Json
// raw; Embedding and GeneratedEmbedding four bytes per component; Decimal
// and Uuid 16 bytes; Interval 20 bytes (months, days, nanos).
std::vector<uint8_t> value_key_bytes(const Value& value);

}  // namespace rerazuder::core
