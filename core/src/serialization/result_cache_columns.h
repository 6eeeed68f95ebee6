#pragma once

// The column form of a persistent result-cache entry's data: variant 1 of
// the entry's data (variant 0 holds rows), a u64 column count, then per
// column its u16 id and the column's data (NativeColumn's binary form: its
// variant number 0 to 3 and its arrays, each with a u64 length).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "platform/src/binary_codec.h"

namespace rerazuder::core {

using CachedColumn = std::pair<uint16_t, NativeColumn>;

inline constexpr uint32_t kCachedDataColumnsVariant = 1;

void encode_column_batch(std::span<const CachedColumn> columns, platform::BinaryWriter& out);
void encode_column_batch(std::span<const CachedColumn> columns, platform::BinarySizer& out);

// What follows the variant number: the count and the columns.
platform::CodecResult<std::vector<CachedColumn>> decode_column_batch_items(platform::BinaryReader& in);

}  // namespace rerazuder::core
