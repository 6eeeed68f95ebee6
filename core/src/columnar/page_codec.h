#pragma once

// The bytes of one column page: an algo byte (encoding, compression and the
// payload's byte order) followed by the body. A page stores neither its row
// count nor its type; the decoders are given both.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

// Bit 3 of the algo byte: the payload's integers are little-endian.
inline constexpr uint8_t kPageLittleEndianFlag = 0x08;
inline constexpr uint8_t kPageAlgoPlain = 0;
inline constexpr uint8_t kPageAlgoZstdPlain = 1;
inline constexpr uint8_t kPageAlgoZstdDict = 2;
inline constexpr uint8_t kPageAlgoMax = 6;

// Codec hints: 0 no compression; 1 compression, dictionary allowed; any other
// value compression without a dictionary.
inline constexpr uint8_t kCodecHintNone = 0;
inline constexpr uint8_t kCodecHintDictionary = 1;
inline constexpr uint8_t kCodecHintPlain = 6;

Result<std::vector<uint8_t>> encode_page(const TypeId& type, std::span<const Value> values, uint8_t codec_hint);
Result<std::vector<Value>> decode_page_values(const TypeId& type, std::span<const uint8_t> page, uint64_t rows);
// Only Bool, the Int64 kinds, Float64 and the variable-width types.
Result<NativeColumn> decode_page_native(const TypeId& type, std::span<const uint8_t> page, uint64_t rows);

}  // namespace rerazuder::core
