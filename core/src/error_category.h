#pragma once

// Machine-readable labels for a remembered failure (the last failed attempt
// of a generated embedding). Index = binary form; names are the JSON form.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

enum class ErrorCategory : uint8_t {
    NotLeader,
    LeaderUnknown,
    StaleMetadata,
    ReplicaUnavailable,
    QuorumUnavailable,
    TransactionConflict,
    TransactionAborted,
    SerializationFailure,
    Deadlock,
    DeadlineExceeded,
    Cancelled,
    CommitOutcomeUnknown,
    CommitTooLate,
    TabletMoved,
    TabletSplitting,
    SchemaVersionMismatch,
    ClusterVersionMismatch,
    ResourceExhausted,
    Unauthenticated,
    PermissionDenied,
};

inline constexpr uint32_t kErrorCategoryCount = 20;

std::string_view error_category_name(ErrorCategory category);

// Exact, case-sensitive name lookup; an unknown name fails listing all twenty.
platform::json::ReadResult<ErrorCategory> error_category_from_variant_name(
    std::string_view name);

// JSON form: the name as a string (the same token in compact and indented text).
platform::json::JsonValue error_category_to_json_value(ErrorCategory category);
void write_error_category_json(ErrorCategory category, platform::json::JsonWriter& out);
// Reads "Name" or {"Name": null}; buffered content also {"Name": {}} or the
// number alone.
platform::json::ReadResult<ErrorCategory> deserialize_error_category(platform::json::Node node);

// Binary form: the index as a u32.
void encode_error_category(ErrorCategory category, platform::BinaryWriter& out);
platform::CodecResult<ErrorCategory> decode_error_category(platform::BinaryReader& in);

}  // namespace rerazuder::core
