#include "core/src/error_category.h"

#include "core/src/json_read_context.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

constexpr std::string_view kNames[kErrorCategoryCount] = {
    "NotLeader",
    "LeaderUnknown",
    "StaleMetadata",
    "ReplicaUnavailable",
    "QuorumUnavailable",
    "TransactionConflict",
    "TransactionAborted",
    "SerializationFailure",
    "Deadlock",
    "DeadlineExceeded",
    "Cancelled",
    "CommitOutcomeUnknown",
    "CommitTooLate",
    "TabletMoved",
    "TabletSplitting",
    "SchemaVersionMismatch",
    "ClusterVersionMismatch",
    "ResourceExhausted",
    "Unauthenticated",
    "PermissionDenied",
};

}  // namespace

std::string_view error_category_name(ErrorCategory category) {
    return kNames[static_cast<std::size_t>(category)];
}

platform::json::ReadResult<ErrorCategory> error_category_from_variant_name(
    std::string_view name) {
    for (std::size_t i = 0; i < kErrorCategoryCount; ++i) {
        if (kNames[i] == name) return static_cast<ErrorCategory>(i);
    }
    return platform::json::unknown_variant(name, kNames);
}

platform::json::JsonValue error_category_to_json_value(ErrorCategory category) {
    return platform::json::JsonValue(error_category_name(category));
}

void write_error_category_json(ErrorCategory category, platform::json::JsonWriter& out) {
    out.string(error_category_name(category));
}

platform::json::ReadResult<ErrorCategory> deserialize_error_category(platform::json::Node node) {
    // The catalog readers' variant rules: buffered content may also give the
    // category's number.
    return schema_json::read_unit(node, kNames).map([](std::size_t index) {
        return static_cast<ErrorCategory>(index);
    });
}

void encode_error_category(ErrorCategory category, platform::BinaryWriter& out) {
    out.put_variant(static_cast<uint32_t>(category));
}

platform::CodecResult<ErrorCategory> decode_error_category(platform::BinaryReader& in) {
    return in.variant(kErrorCategoryCount).map([](uint32_t index) {
        return static_cast<ErrorCategory>(index);
    });
}

}  // namespace rerazuder::core
