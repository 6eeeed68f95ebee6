#pragma once

// One cached query result as the result cache keeps it and persists it: the
// columns its query's conditions read, the result's footprint (ascending
// members) and the result itself, as rows or as columns. Its binary form,
// the payload of an entry file: the condition columns as a u64 count and u16
// ids, the footprint as a u64 count and u32 members, then the data: variant
// 0 with a u64 count and the rows, or the column batch (variant 1).

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/row.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// The column form of a persistent result-cache entry's data: variant 1 of
// the entry's data (variant 0 holds rows), a u64 column count, then per
// column its u16 id and the column's data (NativeColumn's binary form: its
// variant number 0 to 3 and its arrays, each with a u64 length).

using CachedColumn = std::pair<uint16_t, NativeColumn>;

inline constexpr uint32_t kCachedDataColumnsVariant = 1;

void encode_column_batch(std::span<const CachedColumn> columns, platform::BinaryWriter& out);
void encode_column_batch(std::span<const CachedColumn> columns, platform::BinarySizer& out);

// What follows the variant number: the count and the columns.
platform::CodecResult<std::vector<CachedColumn>> decode_column_batch_items(platform::BinaryReader& in);

inline constexpr uint32_t kCachedDataRowsVariant = 0;

struct CachedResult {
    std::vector<uint16_t> condition_cols;
    std::vector<uint32_t> footprint_bits;
    std::variant<std::vector<Row>, std::vector<CachedColumn>> data;
};

// The binary form, in one allocation of its exact length.
std::vector<uint8_t> encode_result_cache_entry(const CachedResult& entry);

// The whole of `bytes` as one entry; trailing bytes are refused.
platform::CodecResult<CachedResult> decode_result_cache_entry(std::span<const uint8_t> bytes);

// Whether every column can be read row by row without running past its
// arrays: a validity bitmap empty or of exactly ceil(rows / 8) bytes, Bytes
// offsets non-decreasing and ending within the values. A decoded entry whose
// columns fail this is unusable, however well its bytes decoded.
bool cached_columns_well_formed(std::span<const CachedColumn> columns);

}  // namespace rerazuder::core
