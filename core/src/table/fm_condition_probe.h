#pragma once

// The FM index's answer to a text condition of the table engine: the rows
// whose document in the column's FM index, over its active part and every
// frozen layer, contains the pattern. Candidates only: the index keeps the
// documents of rows since changed or deleted, and condition resolution
// checks each against the row the reader sees.

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/fm_index.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Other "FM index of column {} is not loaded" while the table's indexes are
// not ready; no rows for a column without an FM index object.
Result<std::vector<uint64_t>> fm_index_rows(const TableEngine& table, uint16_t column_id,
                                            const std::vector<uint8_t>& pattern);

// One row-id set per pattern, in pattern order: the rows of every
// occurrence in every layer of the index (its one distinct search,
// FmIndex::search_all), sorted and each once. No patterns give no sets.
std::vector<RowIdSet> collect_pattern_row_sets(const std::vector<std::vector<uint8_t>>& patterns,
                                               const FmIndex& index);

}  // namespace rerazuder::core
