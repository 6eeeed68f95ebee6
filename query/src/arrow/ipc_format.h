#pragma once

// The Arrow IPC file format as the writer lays it out and the reader takes
// it apart: the magic, the message framing, the flatbuffer table slots of
// the schema, message and footer, the union members and enumerations of the
// types this system has, and the fixed-size structs of the metadata.
//
// File: "ARROW1" padded to 8 bytes, the schema message, the record batch
// messages, the end-of-stream marker, the footer flatbuffer, the footer's
// length (int32, little-endian) and "ARROW1" again. A message: the
// continuation marker 0xFFFFFFFF, the metadata length (int32), the Message
// flatbuffer padded so that the body that follows starts aligned, then the
// body (the batch's buffers, each at an aligned offset).

#include <array>
#include <cstddef>
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

namespace rerazuder::query::arrow::ipc {

inline constexpr std::size_t kAlignment = 64;
inline constexpr std::int16_t kMetadataV4 = 3;
inline constexpr std::int16_t kMetadataV5 = 4;

inline constexpr std::array<std::uint8_t, 8> kMagicPadded = {'A', 'R', 'R', 'O', 'W', '1', 0, 0};
inline constexpr std::array<std::uint8_t, 6> kMagic = {'A', 'R', 'R', 'O', 'W', '1'};
inline constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;
// The closing magic, the footer length before it.
inline constexpr std::size_t kFileTrailerBytes = 4 + kMagic.size();

// Table slots (slot id n is at vtable offset 4 + 2n; a union takes two:
// its type, then its value).
constexpr flatbuffers::voffset_t slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

namespace footer_slot {
inline constexpr int kVersion = 0, kSchema = 1, kDictionaries = 2, kRecordBatches = 3;
}
namespace schema_slot {
inline constexpr int kEndianness = 0, kFields = 1;
}
namespace field_slot {
inline constexpr int kName = 0, kNullable = 1, kTypeType = 2, kType = 3, kDictionary = 4, kChildren = 5;
}
namespace message_slot {
inline constexpr int kVersion = 0, kHeaderType = 1, kHeader = 2, kBodyLength = 3;
}
namespace batch_slot {
inline constexpr int kLength = 0, kNodes = 1, kBuffers = 2, kCompression = 3, kVariadicCounts = 4;
}

// Type union members.
enum : std::uint8_t {
    kTypeNull = 1,
    kTypeInt = 2,
    kTypeFloatingPoint = 3,
    kTypeBinary = 4,
    kTypeUtf8 = 5,
    kTypeBool = 6,
    kTypeDecimal = 7,
    kTypeDate = 8,
    kTypeTime = 9,
    kTypeTimestamp = 10,
    kTypeInterval = 11,
    kTypeFixedSizeBinary = 15,
    kTypeFixedSizeList = 16,
};
// Message header union members.
inline constexpr std::uint8_t kHeaderSchema = 1;
inline constexpr std::uint8_t kHeaderRecordBatch = 3;
// Enumerations, with the format's defaults where a reader needs them.
inline constexpr std::int16_t kPrecisionSingle = 1;
inline constexpr std::int16_t kPrecisionDouble = 2;
inline constexpr std::int16_t kDateUnitDay = 0;
inline constexpr std::int16_t kDateUnitMillisecond = 1;
inline constexpr std::int16_t kTimeUnitSecond = 0;
inline constexpr std::int16_t kTimeUnitMillisecond = 1;
inline constexpr std::int16_t kTimeUnitNanosecond = 3;
inline constexpr std::int16_t kIntervalYearMonth = 0;
inline constexpr std::int16_t kIntervalMonthDayNano = 2;
inline constexpr std::int16_t kEndiannessLittle = 0;
inline constexpr std::int32_t kDecimalBitWidth = 128;
inline constexpr std::int32_t kTimeBitWidthDefault = 32;

struct FbBuffer {
    std::int64_t offset;
    std::int64_t length;
};
struct FbFieldNode {
    std::int64_t length;
    std::int64_t null_count;
};
struct FbBlock {
    std::int64_t offset;
    std::int32_t metadata_length;
    std::int32_t padding;
    std::int64_t body_length;
};
static_assert(sizeof(FbBuffer) == 16 && sizeof(FbFieldNode) == 16 && sizeof(FbBlock) == 24);

}  // namespace rerazuder::query::arrow::ipc
