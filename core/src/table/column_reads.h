#pragma once

// One column's value for each of a list of row ids, as a reader at a read
// point sees the rows: what ranked searches need of their candidates (a
// rerank embedding, a vector, a member set) without reading whole rows.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"
#include "core/src/value.h"

namespace rerazuder::core {

inline constexpr std::size_t kColumnReadChunk = 256;

using RowValues = std::vector<std::pair<uint64_t, Value>>;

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

}  // namespace rerazuder::core
