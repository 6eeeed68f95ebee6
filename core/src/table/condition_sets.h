#pragma once

// Index conditions turned into the row ids that may satisfy all of them,
// through the table's condition resolver: every condition in the given order,
// or cheapest kind first stopping at the first empty set.

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/condition_resolver.h"

namespace rerazuder::core {

// The intersection of every condition's set; the scope is polled before each.
// Callers pass at least one condition: no conditions give the empty set.
Result<RowIdSet> resolve_all_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                        const CancellationScope* scope);

// As above, resolving by ascending `condition_evaluation_rank` (the given order within a rank) and
// stopping as soon as one set is empty: the costly searches are spared when
// a cheap look-up already rules every row out.
Result<RowIdSet> resolve_conditions_cheapest_first(const TableEngine& table, const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const SnapshotStamp& at, const CancellationScope* scope);

// Conditions answered only by their indexes (Ann, SparseMatch,
// MinHashSimilar): a row's own cells cannot tell whether it satisfies them.
bool is_scored_condition(const QueryCondition& condition);

// The set of each scored condition, in list order; the rest are left to the
// per-row test.
Result<std::vector<RowIdSet>> resolve_scored_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                                        const std::vector<QueryCondition>& conditions,
                                                        const SnapshotStamp& at);

}  // namespace rerazuder::core
