#pragma once

// How the table engine turns one index condition into the row ids that can
// satisfy it. The production resolver answers primary-key, range and null
// conditions from the table's stores and sends the other kinds to the
// secondary indexes through their probes.

#include <memory>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/condition_index_probes.h"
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

// Resolves with condition_row_ids (condition_row_ids.h), expiry judged by
// the wall clock at each call.
std::shared_ptr<const ConditionResolver> table_condition_resolver(
    std::shared_ptr<const ConditionIndexProbes> probes = unavailable_condition_index_probes());

}  // namespace rerazuder::core
