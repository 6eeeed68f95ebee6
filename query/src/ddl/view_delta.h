#pragma once

// The delta of an incremental materialized view: the source table's change
// events after the plan's checkpoint folded into one COUNT and SUM change
// per touched group (a put counts +1, a delete -1 by its before-image, an
// update as the pair the change feed reports), the view rows of those groups
// corrected and the checkpoint moved, in one transaction. Whenever the
// changes cannot be folded exactly (a truncate, history that cannot be
// replayed, an unusable event, a NULL group, an overflow, too many groups,
// a view row that does not hold integers) the delta declines, writing
// nothing, and the caller recomputes the view from its plan.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database/database.h"
#include "platform/include/json.h"
#include "query/src/ddl/view_state.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// One change event as the delta reads it.
struct ViewChange {
    std::optional<std::uint64_t> table_id;
    std::string op;
    std::optional<platform::json::JsonValue> data;
};

// The touched groups: each COUNT change and SUM changes by source column.
struct GroupDelta {
    core::Value group_value;
    std::int64_t count = 0;
    SumStates sums;
};
using GroupDeltas = std::map<GroupKey, GroupDelta>;

// Folds the events of the plan's source table into `deltas`; false when
// the delta must decline. The only error is the delta-state byte limit
// (ResourceLimitExceeded "incremental materialized view delta state bytes")
// or the query's interruption.
QueryResult<bool> fold_view_changes(SqlSession& session, const core::IncrementalAggregateView& plan,
                                    const std::vector<ViewChange>& changes, GroupDeltas& deltas,
                                    const RegisteredQuery& query);

// Applied: the commit epoch, the entry's plan and last refresh updated;
// nothing when declined.
QueryResult<std::optional<std::uint64_t>> apply_incremental_view_delta(SqlSession& session,
                                                                       const core::Database& database,
                                                                       core::MaterializedViewEntry& entry,
                                                                       const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
