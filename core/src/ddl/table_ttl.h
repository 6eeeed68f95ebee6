#pragma once

// Changing a table's time-to-live policy, of a live table or of a building
// table that takes over the policy of the table it is built from. The policy
// lives in the table engine and its manifest, not in the catalog: the
// change is logged (the SetTtl record, the catalog snapshot stamped with the
// epoch, the commit markers), synced, installed in the engine, the catalog
// saved and the epoch published.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/manifest/manifest.h"

namespace rerazuder::core {

// A column name and a duration in nanoseconds; none clears the policy.
using TtlRequest = std::optional<std::pair<std::string, std::int64_t>>;

// The policy now in force on the building table `name` when `building`, else
// the live table `name`. In this order: the `ddl` permission (checked again
// after the principal is refreshed); NotFound "table {} not found"; NotFound
// "table {} not mounted"; the policy's own refusals (InvalidArgument "TTL
// duration must be between 1 and i64::MAX nanoseconds", Schema "unknown TTL
// column {}", Schema "TTL column {} must be TimestampNanos, is {}"). A
// policy equal to the one in force is returned with no epoch taken and
// nothing written. Past the log append the frame's outcomes hold; a failure
// installing the policy or saving the catalog poisons and is DurableCommit.
Result<std::optional<TtlPolicy>> set_table_ttl(const Database& database, const std::string& name,
                                               TtlRequest request, bool building);

// set_table_ttl of a building table with a policy. Other "set building-table
// TTL produced no policy" when none came of it.
Result<TtlPolicy> set_building_table_ttl(const Database& database, const std::string& building_name,
                                         TtlRequest request);

}  // namespace rerazuder::core
