#pragma once

// Column-wise reads of a table's visible rows: one column's value for each of
// a list of row ids, the values of chosen columns for every visible row, and
// per-column extremes and null counts from the page statistics alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/text_cell_filter.h"
#include "core/src/value.h"

namespace rerazuder::core {

inline constexpr std::size_t kColumnReadChunk = 256;

using RowValues = std::vector<std::pair<uint64_t, Value>>;

// Gives `step` the ids in chunks of kColumnReadChunk, in order, polling the
// budget's scope before each chunk (none for no ids); the first error, the
// scope's or the step's, ends the walk. `step` takes the chunk's ids and
// returns Result<void>.
template <typename Step>
Result<void> for_each_budgeted_chunk(const std::vector<uint64_t>& ids, const AiQueryBudget& budget, Step&& step) {
    for (std::size_t start = 0; start < ids.size(); start += kColumnReadChunk) {
        if (auto r = scored_query_check(budget); !r) return fail(std::move(r.error()));
        const std::size_t end = std::min(ids.size(), start + kColumnReadChunk);
        const std::vector<uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                          ids.begin() + static_cast<std::ptrdiff_t>(end));
        if (auto done = step(chunk); !done) return fail(std::move(done.error()));
    }
    return {};
}

// (row id, value) per requested id, in request order and repeats kept, for
// the ids whose newest visible version is live and not expired at `now`. A
// row without the cell reads as Null when the schema defines the column; a
// column unknown to the schema gives no entry for rows in memory.
Result<RowValues> read_column_for_row_ids(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                          uint16_t column_id, const SnapshotStamp& at, int64_t now);

// With a budget, the ids go in chunks of kColumnReadChunk and the budget's
// scope is polled before each chunk (none for no ids); nothing partial is
// returned. Without one, a single read_column_for_row_ids.
Result<RowValues> read_column_for_row_ids_budgeted(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                                   uint16_t column_id, const SnapshotStamp& at, int64_t now,
                                                   const AiQueryBudget* budget);

// Column-wise reads of a table's visible rows: the values of chosen columns
// for every visible row, and per-column extremes and null counts from the
// page statistics alone. Both take a shortcut when the whole table is one
// sorted run with nothing in memory and no TTL rule.

// One column per requested id the schema defines (all schema columns when
// none are given), every column one entry per visible row in one row order.
// From the single run the request order is kept; built from rows (a TTL rule
// or rows in memory or several runs) the schema order is. The scope, when
// given, is polled before the work and once every 256 columns. Rows some
// test of `leave_out` passes over may be left out (in-memory rows are, a
// run's rows taken by position are not): the columns then hold a subset, in
// the same row order, whose rows the caller still tests.
Result<ColumnSet> project_visible_columns(const TableEngine& table, const SnapshotStamp& at,
                                          const std::optional<std::vector<uint16_t>>& column_ids,
                                          const CancellationScope* scope,
                                          std::span<const TextCellEquals> leave_out = {});

// Int64-like and Float64 extremes and null counts of the requested columns
// the schema defines, from the page statistics of the table's single run.
// None unless that run holds exactly the table's live rows (one version per
// row, no tombstones) with nothing in memory and no TTL rule. A column the
// run lacks is wholly null; a column without usable statistics or of another
// type has no entry.
Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> run_column_statistics(
    const TableEngine& table, std::span<const uint16_t> column_ids);

}  // namespace rerazuder::core
