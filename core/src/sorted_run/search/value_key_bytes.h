#pragma once

// The byte form of a cell value used by index keys and key conditions.
// Fixed-width parts are big-endian so that byte order follows numeric order
// for non-negative integers.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/column_map.h"
#include "core/src/value.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// Null empty; Bool one byte; Int64 and Float64 eight bytes; Bytes and Json
// raw; Embedding and GeneratedEmbedding four bytes per component; Decimal
// and Uuid 16 bytes; Interval 20 bytes (months, days, nanos).
std::vector<uint8_t> value_key_bytes(const Value& value);
// The same bytes in place of `out`'s: a caller keying many values reuses one
// buffer and allocates no vector per value. An Int64 key (a load's usual
// one, keyed once a staged row) is written here, inline, over the buffer's
// eight bytes; the other kinds out of line.
void value_key_bytes_of_other_kinds_into(const Value& value, std::vector<uint8_t>& out);
inline void value_key_bytes_into(const Value& value, std::vector<uint8_t>& out) {
    if (value.kind() != ValueKind::Int64) return value_key_bytes_of_other_kinds_into(value, out);
    out.resize(sizeof(uint64_t));
    platform::byte_order_detail::encode_be(out.data(), static_cast<uint64_t>(value.as_int64()));
}

// The composite key of a row's cells for the listed columns: per column, in
// list order, its value_key_bytes' length (u32 big-endian) and the bytes.
// None when a listed cell is absent or Null; an empty list gives the empty
// key. A value of 4 GiB or more cannot be keyed: an invariant failure.
std::optional<std::vector<uint8_t>> encode_column_key(std::span<const uint16_t> column_ids, const ColumnMap& cells);

}  // namespace rerazuder::core
