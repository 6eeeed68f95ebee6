#pragma once

// An index built apart from the table it indexes: the build phase of an
// online index build files the visible rows of a pinned snapshot into a
// private index set holding only the one new definition, and hands back the
// index it made. The table's own indexes are never touched; the result
// stays hidden until publication installs it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/index/table_indexes.h"
#include "core/src/jobs/build_progress.h"
#include "core/src/row.h"
#include "core/src/schema/index_def.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct BuiltIndex {
    std::uint16_t column_id = 0;
    IndexKind kind{};
    // The one index of a kind kept in memory, in its kind's slot.
    index::TableIndexes indexes;
    // The model of a kind built whole from the run.
    std::optional<ColumnLearnedRangeSnapshot> learned_range;
};

// The columns a build of `definition` reads of each row: the indexed one
// and the one its predicate tests.
std::vector<std::uint16_t> build_columns(const Schema& schema, const IndexDef& definition);

// The rows a build reads, one per row id in ascending order.
using BuildRows = std::vector<Row>;

// The row as a build needs it: its id, epoch and deletion, and only the
// cells of `columns`, so a build holds a fraction of each row.
Row build_row(const Row& row, std::span<const std::uint16_t> columns);

// Files every row that is not deleted and passes the definition's predicate
// (ascending row ids; encrypted columns keyed as the table keys them) into
// the one index; progress every 256 rows and at the end, the job's
// cancellation polled per row and inside ANN inserts. Rows whose value does
// not suit the index are left out, by the same acceptance per-row
// maintenance applies.
Result<BuiltIndex> build_hidden_index(const TableEngine& table, const IndexDef& definition,
                                      const BuildRows& rows, BuildProgressContext& progress);

}  // namespace rerazuder::core
