#pragma once

// A table's time-to-live rule (the record the run manifest keeps): rows
// expire once `duration_nanos` has passed since the instant their
// TimestampNanos column holds.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/src/error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/schema/schema.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// InvalidArgument for a duration below 1; Schema "unknown TTL column {}" or
// "TTL column {} must be TimestampNanos, is {}".
Result<TtlPolicy> build_ttl_policy(const Schema& schema, std::string_view column_name, int64_t duration_nanos);

// "null" for none, else {"column_id":..,"duration_nanos":..}.
std::string ttl_policy_json_text(const std::optional<TtlPolicy>& policy);
// null gives none; an object or [column_id, duration_nanos] a policy; only
// whitespace may follow.
platform::json::ReadResult<std::optional<TtlPolicy>> read_ttl_policy_text(std::string_view text);

// Whether a row whose TTL column holds `timestamp` is expired at `now`; a
// null timestamp never expires. The deadline saturates instead of wrapping.
bool ttl_expired(const TtlPolicy& policy, std::optional<int64_t> timestamp, int64_t now);

}  // namespace rerazuder::core
