#pragma once

// Column-wise reads of a table's visible rows: the values of chosen columns
// for every visible row, and per-column extremes and null counts from the
// page statistics alone. Both take a shortcut when the whole table is one
// sorted run with nothing in memory and no TTL rule.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/table/scan_cursor.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// One column per requested id the schema defines (all schema columns when
// none are given), every column one entry per visible row in one row order.
// From the single run the request order is kept; built from rows (a TTL rule
// or rows in memory or several runs) the schema order is. The scope, when
// given, is polled before the work and once every 256 columns.
Result<ColumnSet> project_visible_columns(const TableEngine& table, const SnapshotStamp& at,
                                          const std::optional<std::vector<uint16_t>>& column_ids,
                                          const CancellationScope* scope);

// Int64-like and Float64 extremes and null counts of the requested columns
// the schema defines, from the page statistics of the table's single run.
// None unless that run holds exactly the table's live rows (one version per
// row, no tombstones) with nothing in memory and no TTL rule. A column the
// run lacks is wholly null; a column without usable statistics or of another
// type has no entry.
Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> run_column_statistics(
    const TableEngine& table, std::span<const uint16_t> column_ids);

}  // namespace rerazuder::core
