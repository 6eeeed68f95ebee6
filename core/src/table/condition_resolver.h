#pragma once

// How the table engine turns one index condition into the row ids that can
// satisfy it. The table's indexes are searched elsewhere; until that search
// is wired in, the production resolver refuses with "not available".

#include <memory>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/snapshot_stamp.h"

namespace rerazuder::core {

struct TableEngine;

class ConditionResolver {
public:
    virtual ~ConditionResolver() = default;
    // The rows that satisfy the condition according to the table's indexes,
    // in-memory rows included.
    virtual Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                               const SnapshotStamp& at) const = 0;
};

// Fails every call with Other "condition search is not available".
std::shared_ptr<const ConditionResolver> unavailable_condition_resolver();

}  // namespace rerazuder::core
