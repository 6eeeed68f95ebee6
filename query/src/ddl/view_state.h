#pragma once

// The group states of an incremental materialized view computed from
// scratch: the source table's rows visible at one pinned snapshot folded
// into a COUNT and a SUM per summed column for each group value, in the
// order of the group values' key bytes, with the snapshot's epoch, from
// which later refreshes continue.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database/database.h"
#include "core/include/values.h"
#include "query/src/ddl/incremental_plan.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr std::size_t kIncrementalGroupLimit = 100'000;
inline constexpr std::uint64_t kIncrementalStateBytes = 268'435'456;

struct GroupState {
    core::Value group_value;
    std::int64_t count = 0;
    SumStates sums;
};

using GroupKey = std::vector<std::uint8_t>;
using GroupStates = std::map<GroupKey, GroupState>;

struct ViewStates {
    GroupStates groups;
    std::uint64_t epoch = 0;
};

// Nanoseconds since 1970 (0 before it): the "now" of a visible-row scan's
// expiry check.
std::int64_t wall_clock_nanos();

// 32 + (key length + 120 + the group value's payload) + 32 per output,
// saturating.
std::uint64_t estimate_group_state_bytes(std::size_t key_length, const core::Value& group_value,
                                         std::size_t outputs);

// Folds one source row into `groups`, whose estimated bytes are in `bytes`.
// Refusals (Core InvalidArgument): "incremental group column cannot be
// NULL"; "incremental materialized view exceeds limit of 100000 groups"
// for a new group past the limit; "incremental SUM input must be BIGINT" for
// a summed value that is not an integer; "integer overflow" for a COUNT or
// SUM out of the 64-bit range; ResourceLimitExceeded "incremental
// materialized view group state bytes" past 256 MiB.
QueryResult<void> fold_row_into_view_groups(const core::IncrementalAggregateView& plan, const core::Row& row,
                                            GroupStates& groups, std::uint64_t& bytes);

// The whole source table at a pinned snapshot; a cancellation during the
// scan is the query's own error.
QueryResult<ViewStates> collect_incremental_view_state(SqlSession& session, const core::Database& database,
                                                       const core::IncrementalAggregateView& plan,
                                                       const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
