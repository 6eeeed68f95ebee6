#pragma once

// The row ids that may satisfy every one of a list of index conditions: each
// condition resolved through the table's resolver in list order, the sets
// intersected.

#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/table/condition_resolver.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The first failure of the resolver or of the scope is the answer.
Result<RowIdSet> condition_candidates(const TableEngine& table, const ConditionResolver& resolver,
                                      const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                      const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
