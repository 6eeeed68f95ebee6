#pragma once

// The storage type of a kit column: which JSON values the column takes and
// which engine column type it is declared with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/include/values.h"

namespace rerazuder::kit {

enum class StorageType : uint8_t {
    Bool,
    Int8,
    Int16,
    Int32,
    Int64,
    Float32,
    Float64,
    Text,
    Bytes,
    Json,
    Date,
    DateTime,
    TimestampNanos,
    Date64,
    Time64,
    Interval,
    Decimal128,
    Uuid,
    JsonNative,
    Array,
    Embedding,
    Sparse,
};

inline constexpr std::size_t kStorageTypeCount = 22;

// The JSON spellings, in declaration order.
inline constexpr std::array<std::string_view, kStorageTypeCount> kStorageTypeJsonNames = {
    "bool",      "int8",        "int16",    "int32",     "int64",     "float32",
    "float64",   "text",        "bytes",    "json",      "date",      "date_time",
    "timestamp_nanos", "date64", "time64",  "interval",  "decimal128", "uuid",
    "json_native", "array",     "embedding", "sparse"};

// The variant names, as row-check messages print them.
inline constexpr std::array<std::string_view, kStorageTypeCount> kStorageTypeNames = {
    "Bool",     "Int8",       "Int16",     "Int32",          "Int64",  "Float32",
    "Float64",  "Text",       "Bytes",     "Json",           "Date",   "DateTime",
    "TimestampNanos", "Date64", "Time64",  "Interval",       "Decimal128", "Uuid",
    "JsonNative", "Array",    "Embedding", "Sparse"};

inline std::string_view storage_type_json_name(StorageType type) {
    return kStorageTypeJsonNames[static_cast<std::size_t>(type)];
}
inline std::string_view storage_type_name(StorageType type) {
    return kStorageTypeNames[static_cast<std::size_t>(type)];
}

// Whether the column holds integers: keyed by their number ("i:"), read and
// compared as signed 64-bit values.
inline bool integer_storage(StorageType type) {
    switch (type) {
        case StorageType::Int8:
        case StorageType::Int16:
        case StorageType::Int32:
        case StorageType::Int64:
        case StorageType::TimestampNanos: return true;
        default: return false;
    }
}

// Whether a number or a boolean given for such a column is stored as its
// JSON text: the engine column holds text, which a number cell is not.
inline bool stored_as_text(StorageType type) {
    switch (type) {
        case StorageType::Json:
        case StorageType::JsonNative:
        case StorageType::Date:
        case StorageType::DateTime: return true;
        default: return false;
    }
}

// Whether a `now` default has a form this storage type keeps: the time's
// text (text, bytes, json, date, date_time), its nanoseconds
// (timestamp_nanos) or its day's first millisecond (date64).
inline bool keeps_now_default(StorageType type) {
    switch (type) {
        case StorageType::Text:
        case StorageType::Bytes:
        case StorageType::Json:
        case StorageType::Date:
        case StorageType::DateTime:
        case StorageType::TimestampNanos:
        case StorageType::Date64: return true;
        default: return false;
    }
}

// The engine column type of a column without enumerated texts;
// `embedding_dim` sizes an Embedding column (0 when the column has none).
core::TypeId engine_type_of(StorageType type, uint32_t embedding_dim);

}  // namespace rerazuder::kit
