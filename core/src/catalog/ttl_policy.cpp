#include "core/src/catalog/ttl_policy.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/src/schema/schema_json_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();

constexpr auto kTtlPolicyForm = json::record_form<TtlPolicy>(
    {"struct TtlPolicy"}, &schema_json::read_fields,
    json::field("column_id", &TtlPolicy::column_id, schema_json::noted(&json::read_u16)),
    json::field("duration_nanos", &TtlPolicy::duration_nanos, schema_json::noted(&json::read_u64)));

json::ReadResult<TtlPolicy> read_ttl_policy(json::Node node) { return kTtlPolicyForm.read(node); }

}  // namespace

Result<TtlPolicy> build_ttl_policy(const Schema& schema, std::string_view column_name, int64_t duration_nanos) {
    if (duration_nanos < 1) {
        return fail(Error::invalid_argument("TTL duration must be between 1 and i64::MAX nanoseconds"));
    }
    for (const ColumnDef& column : schema.columns) {
        if (column.name != column_name) continue;
        if (column.ty.kind() != TypeKind::TimestampNanos) {
            return fail(Error::schema(
                fmt::format("TTL column {} must be TimestampNanos, is {}", column_name, column.ty.debug())));
        }
        return TtlPolicy{column.id, static_cast<uint64_t>(duration_nanos)};
    }
    return fail(Error::schema(fmt::format("unknown TTL column {}", column_name)));
}

std::string ttl_policy_json_text(const std::optional<TtlPolicy>& policy) {
    if (!policy) return "null";
    return kTtlPolicyForm.text(*policy);
}

json::ReadResult<std::optional<TtlPolicy>> read_ttl_policy_text(std::string_view text) {
    return read_record_text(text, json::optional_of(&read_ttl_policy));
}

bool ttl_expired(const TtlPolicy& policy, std::optional<int64_t> timestamp, int64_t now) {
    if (!timestamp) return false;
    const uint64_t duration = policy.duration_nanos;
    int64_t deadline = kMaxNanos;
    if (duration <= static_cast<uint64_t>(kMaxNanos) &&
        *timestamp <= kMaxNanos - static_cast<int64_t>(duration)) {
        deadline = *timestamp + static_cast<int64_t>(duration);
    }
    return now >= deadline;
}

}  // namespace rerazuder::core
