#pragma once

// Candidate row ids of one run for a condition on one column. The range
// scans look at every stored version, visible or not (the caller rechecks
// visibility); the null scan answers only rows visible at the read point.
// All three prune pages by their statistics before decoding.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/memtable/read_point.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// Row ids whose Float64 value lies between the bounds, ascending, each once.
// NaN values never match; a NaN bound matches nothing.
Result<std::vector<uint64_t>> scan_column_f64(const SortedRun& run, uint16_t column_id, double low, bool low_inclusive,
                                              double high, bool high_inclusive);
// Row ids whose Int64 value v has low <= v <= high, ascending, each once.
Result<std::vector<uint64_t>> scan_column_i64(const SortedRun& run, uint16_t column_id, int64_t low, int64_t high);

// The rows of a run holding one live version per row id that the read
// point shows and whose Int64 value v has low <= v <= high, by page, found
// from the column's pages (and the commit timestamps) alone, without a
// look-up per row id. Empty or none as select_unique_run_rows (run_sight):
// on none the caller reads the run with the version choice.
Result<std::optional<RunSelection>> select_unique_run_i64_range(const SortedRun& run, uint16_t column_id, int64_t low,
                                                                int64_t high, const SnapshotStamp& at);

// Row ids of the rows visible at `at` whose value is null (`is_null`) or
// not, in position order. A run written before the column existed holds it
// as null in every row.
Result<std::vector<uint64_t>> scan_nulls(const SortedRun& run, uint16_t column_id, bool is_null, const SnapshotStamp& at);

// The run's candidates for a Range, RangeF64, IsNull or IsNotNull condition
// (the read point matters only to the null scans); none for a condition
// that only an index or a row check answers.
Result<std::optional<std::vector<uint64_t>>> scan_condition(const SortedRun& run, const QueryCondition& condition,
                                                            const SnapshotStamp& at);

}  // namespace rerazuder::core
