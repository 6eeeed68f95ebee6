#pragma once

// The table engine's map from encrypted column to its key and indexing
// scheme, which index maintenance uses to turn cell values into index keys.

#include <cstdint>
#include <map>
#include <span>

#include "core/src/encryption/secret_bytes.h"

namespace rerazuder::core {

// The column flag bit that marks an encrypted column.
inline constexpr uint32_t kColumnFlagEncrypted = 0x08;

struct ColumnKeyEntry {
    uint8_t scheme = 0;
    SecretKey key;
};

using ColumnKeyMap = std::map<uint16_t, ColumnKeyEntry>;

// What the map needs to know of one column of a schema.
struct ColumnFlagsView {
    uint16_t column_id = 0;
    uint32_t flag_bits = 0;
};

// Inserts (or replaces) an entry for every encrypted column, walking
// `columns` in schema order. The scheme is order-preserving when the column
// id is among `learned_range_columns` (the columns a learned-range index
// covers), equality otherwise; the key is derived from the KEK.
void build_column_keys(std::span<const ColumnFlagsView> columns, std::span<const uint16_t> learned_range_columns,
                       KeyView kek, ColumnKeyMap& keys);

}  // namespace rerazuder::core
