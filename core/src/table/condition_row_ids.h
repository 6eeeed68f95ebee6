#pragma once

// One condition of a filtered read turned into the set of row ids that
// satisfy it at a read point. Primary-key, range and null conditions are
// answered exactly from the table's own stores; the bitmap, FM, ANN, sparse
// and MinHash kinds go to their indexes through the probes, and only for a
// column whose schema declares that index (a bitmap or FM condition on a
// column without one selects nothing).

#include <cstdint>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/condition_index_probes.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// A read point must carry the commit timestamp recorded for its epoch:
// InvalidArgument otherwise, rather than a read at zero.
Result<void> check_read_point(const SnapshotStamp& at);

// Expiry under the table's TTL rule is judged at `now` (Unix nanos). An
// `allow` set goes unchanged to ranked retrieval, which keeps only its rows.
Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                   const SnapshotStamp& at, const ConditionIndexProbes& probes, int64_t now,
                                   const AllowSet* allow = nullptr);

// The rows the bitmap, FM or ranked kinds select through their indexes
// (Empty for a bitmap or FM column without its index). Shared with the
// probes of one run.
Result<RowIdSet> index_condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                         const SnapshotStamp& at, const ConditionIndexProbes& probes,
                                         const AllowSet* allow = nullptr);

}  // namespace rerazuder::core
