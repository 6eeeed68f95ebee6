#pragma once

// How many rows of a table a reader at a read point sees: all of them, or
// those that satisfy every one of a list of index conditions. The answer
// comes from the live-row counter or the size of the conditions' row-id set
// whenever nothing can make those inexact for the read point; otherwise the
// visible rows are counted.

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

// Every run of the table was created at or before the read point's epoch,
// so the reader sees each of them whole.
bool read_point_covers_runs(const TableEngine& table, const SnapshotStamp& at);

// The live rows at the read point (unexpired now, under a TTL policy). The
// counter answers only when it is exact for the read point; a failed count
// is reported, never replaced by the counter.
Result<uint64_t> visible_row_count(const TableEngine& table, const SnapshotStamp& at);

// Every live row of the table's newest state, counted the way `row_count`
// keeps it: commits add rows, deletions take them away, and a TTL policy,
// which only hides expired rows from reads, takes none away. Recovery
// recounts with this so that a count it stores matches the one the commit
// path maintains, expired rows or not.
Result<uint64_t> live_row_count(const TableEngine& table);

// The live rows at the read point that satisfy every condition; with none,
// visible_row_count. May load the table's indexes first.
Result<uint64_t> query_rows(TableEngine& table, const ConditionResolver& resolver,
                            const TableIndexMaintenance& maintenance, const std::vector<QueryCondition>& conditions,
                            const SnapshotStamp& at);

}  // namespace rerazuder::core
