#pragma once

// A table's time-to-live policy: rows whose TTL timestamp plus the policy's
// duration has passed are left out of reads; the policy changes no stored
// row. Installing one changes what every later read sees at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Expired when the row's cell for the policy's column is an Int64 t and
// now >= t + duration (saturating, signed). Any other cell never expires.
bool is_expired(const std::optional<TtlPolicy>& ttl, const Row& row, int64_t now);

void retain_unexpired_rows(std::vector<Row>& rows, const std::optional<TtlPolicy>& ttl, int64_t now);

// The policy on the column named exactly `column_name`: InvalidArgument for
// a duration below 1, Schema for no such column or one that is not
// TimestampNanos.
Result<TtlPolicy> ttl_policy_for_column(const TableEngine& table, std::string_view column_name,
                                        int64_t duration_nanos);

// Installs `policy` (none clears it) as of `epoch`. Schema "unknown TTL
// column id {}" or "invalid TTL policy" change nothing. The manifest
// recording the policy is published before anything changes in memory, so a
// failed write leaves the table as it was. Once it is in place the policy
// takes effect, cached results are forgotten and the shadow files removed;
// when the new manifest replaced the old but its directory could not be
// flushed, the table also becomes poisoned and the error is
// CommitOutcomeUnknown at `epoch`: the change may not survive a crash. A
// failed removal of the shadow files is Io, the policy in place.
Result<void> apply_ttl_policy(TableEngine& table, std::optional<TtlPolicy> policy, uint64_t epoch);

}  // namespace rerazuder::core
