#pragma once

// Which values the projected columns hold in every row that satisfies all the
// given index conditions, as one column set. Three read paths: straight from
// the single run when it provably holds one live version per row id and
// nothing is in memory, a scan cursor when runs and in-memory rows must be
// combined, and a fetch from memory when the table has no run yet.

#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/condition_resolver.h"
#include "core/src/table/scan_cursor.h"
#include "core/src/table/table_engine.h"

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
