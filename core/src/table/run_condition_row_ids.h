#pragma once

// Which rows of one sorted run can satisfy all the conditions of a query,
// known before any of its rows is read: each condition is answered from the
// table's indexes or from that run's column pages alone, never from the
// unflushed rows, and the sets are intersected. The results are candidates
// for the run's rows; the caller reads and filters them.

#include <vector>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/condition_index_probes.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The first failing check or probe ends it. A primary-key condition takes
// the key index's entry as it stands (no proof, no scan); an empty list of
// conditions selects nothing.
Result<RowIdSet> run_condition_row_ids(const TableEngine& table, const std::vector<QueryCondition>& conditions,
                                       const SortedRun& run, const SnapshotStamp& at,
                                       const ConditionIndexProbes& probes);

}  // namespace rerazuder::core
