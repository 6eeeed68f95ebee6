#pragma once

// Range, RangeF64, IsNull and IsNotNull conditions over a whole table. The
// runs and the unflushed rows each name candidates (a run through its
// learned-range index or a scan of the column's pages, the memtable and
// mutable run through their newest visible versions); every candidate is
// then read as the reader sees it at the read point and kept only when that
// row is live, unexpired and satisfies the condition. So an older run
// version in range, a newer version out of range, a deletion in any store
// and a row alive only at an older read point are all answered exactly.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Whether the condition is one of the four kinds this resolution answers.
bool is_column_value_condition(const QueryCondition& condition);

// The condition's rows at `at`, judged for expiry at `now` (Unix nanos).
Result<RowIdSet> resolve_column_condition(const TableEngine& table, const QueryCondition& condition,
                                          const SnapshotStamp& at, int64_t now);

// One run's candidates for the condition, ascending, each once: a superset of
// the run's rows that satisfy it at `at`. The table's learned-range index is
// consulted only when it covers exactly this run and the run holds a single
// live version per row id, the only case where it lists every candidate.
Result<std::vector<uint64_t>> run_column_candidates(const TableEngine& table, const SortedRun& run,
                                                    const QueryCondition& condition, const SnapshotStamp& at);

// The candidates whose newest visible row at `at` is live, unexpired at
// `now` and accepted by `keep`, ascending.
Result<std::vector<uint64_t>> verified_live_rows(const TableEngine& table, std::vector<uint64_t> candidates,
                                                 const SnapshotStamp& at, int64_t now,
                                                 const std::function<bool(const Row&)>& keep);

}  // namespace rerazuder::core
