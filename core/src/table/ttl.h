#pragma once

// Rows whose TTL timestamp plus the policy's duration has passed are left out
// of reads; the policy changes no stored row.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/manifest/manifest.h"
#include "core/src/row.h"

namespace rerazuder::core {

// Expired when the row's cell for the policy's column is an Int64 t and
// now >= t + duration (saturating, signed). Any other cell never expires.
bool is_expired(const std::optional<TtlPolicy>& ttl, const Row& row, int64_t now);

void retain_unexpired_rows(std::vector<Row>& rows, const std::optional<TtlPolicy>& ttl, int64_t now);

}  // namespace rerazuder::core
