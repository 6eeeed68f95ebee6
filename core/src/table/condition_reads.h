#pragma once

// Reads driven by index conditions: the row ids that satisfy a query's
// conditions over the whole table and over one run, the projected columns
// of the satisfying rows, and the answers a single-run table gives from its
// run alone.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

// One condition of a filtered read turned into the set of row ids that
// satisfy it at a read point. Primary-key, range and null conditions are
// answered exactly from the table's own stores; the bitmap, FM, ANN, sparse
// and MinHash kinds go to their indexes through the probes, and only for a
// column whose schema declares that index (a bitmap or FM condition on a
// column without one selects nothing).

namespace rerazuder::core {

// A read point must carry the commit timestamp recorded for its epoch:
// InvalidArgument otherwise, rather than a read at zero.
Result<void> check_read_point(const SnapshotStamp& at);

// Expiry under the table's TTL rule is judged at `now` (Unix nanos). An
// `allow` set goes unchanged to ranked retrieval, which keeps only its rows.
Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                   const SnapshotStamp& at, const ConditionIndexProbes& probes, int64_t now,
                                   const AllowSet* allow = nullptr);

// A primary-key condition's live rows at `at`: the version the key index
// proved when it answers, the rows its fallback scan found read at `at`
// otherwise (judged for expiry at `now`). None for another kind of condition.
Result<std::optional<std::vector<Row>>> primary_key_condition_rows(const TableEngine& table,
                                                                   const QueryCondition& condition,
                                                                   const SnapshotStamp& at, int64_t now);

// The same row read straight into the projected columns (one row), from the
// memtable version or the run location the key index names (pk_columns); the
// index hit is counted then. None otherwise (the caller reads the rows with
// primary_key_condition_rows, which gives the same row).
Result<std::optional<ColumnSet>> primary_key_condition_columns(const TableEngine& table,
                                                               const QueryCondition& condition,
                                                               std::span<const ProjectedColumn> projected,
                                                               const SnapshotStamp& at);

// The rows the bitmap, FM or ranked kinds select through their indexes
// (Empty for a bitmap or FM column without its index). Shared with the
// probes of one run.
Result<RowIdSet> index_condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                         const SnapshotStamp& at, const ConditionIndexProbes& probes,
                                         const AllowSet* allow = nullptr);

}  // namespace rerazuder::core

// Which rows of one sorted run can satisfy all the conditions of a query,
// known before any of its rows is read: each condition is answered from the
// table's indexes or from that run's column pages alone, never from the
// unflushed rows, and the sets are intersected. The results are candidates
// for the run's rows; the caller reads and filters them.

namespace rerazuder::core {

// The first failing check or probe ends it. A primary-key condition takes
// the key index's entry as it stands (no proof, no scan); an empty list of
// conditions selects nothing.
Result<RowIdSet> run_condition_row_ids(const TableEngine& table, const std::vector<QueryCondition>& conditions,
                                       const SortedRun& run, const SnapshotStamp& at,
                                       const ConditionIndexProbes& probes);

}  // namespace rerazuder::core

// Which values the projected columns hold in every row that satisfies all the
// given index conditions, as one column set. Three read paths: straight from
// the single run when it provably holds one live version per row id and
// nothing is in memory, a scan cursor when runs and in-memory rows must be
// combined, and a fetch from memory when the table has no run yet.

namespace rerazuder::core {

// None when it does not apply (a TTL policy, or no conditions): the caller
// scans another way.
// `projection` absent: every schema column in schema order.
Result<std::optional<ColumnSet>> open_cursor(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions,
                                             const std::optional<std::vector<uint16_t>>& projection,
                                             const SnapshotStamp& at, const CancellationScope* scope = nullptr);

// One projected column per id with the schema's type (Bytes for an id the
// schema lacks).
std::vector<ProjectedColumn> projected_column_types(const std::vector<uint16_t>& ids, const Schema& schema);

// Whether a run may be read straight by position: every row id occurs once
// and no version is a tombstone, so the positions of its visible rows are
// the rows themselves.
bool run_has_one_live_version_per_row(const SortedRun& run);

}  // namespace rerazuder::core

// Answers a table held in exactly one sorted run gives from that run alone.
// Where the table has another shape, or anything fails, the answer is the
// one that sends the caller down its general path.

namespace rerazuder::core {

// The table is its one run: nothing in memory shadows it and no row expires.
bool reads_from_single_run(const TableEngine& table);

// The row ids (all 64 bits of them) that satisfy every condition when the
// table's rows all lie in its one run and nothing is held in memory; empty
// in every other case and on any failure.
RowIdBitmap single_run_condition_bitmap(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at);

// Whether the table's one run holds every row id once. False with a TTL
// policy, with another number of runs (no file is opened then), or when the
// run cannot be opened.
bool single_run_has_unique_row_ids(const TableEngine& table);

}  // namespace rerazuder::core
