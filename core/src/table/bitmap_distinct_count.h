#pragma once

// The number of distinct non-null values of a column, read off the column's
// bitmap index when the table is exactly one sorted run and nothing else:
// the index's keys are then the run's values. No row is read.

#include <cstdint>
#include <optional>

#include "core/src/error.h"
#include "core/src/table/condition_index_probes.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// None when the shortcut does not apply: no bitmap index on the column in
// the schema, a TTL policy, anything in memory, another number of runs than
// one, or a live-row count other than the run's row count. Otherwise the
// index's keys, less the key of Null (the empty key) when present. Errors of
// loading the indexes, of opening the run and of the index are returned.
Result<std::optional<uint64_t>> bitmap_distinct_count(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                      const ConditionIndexProbes& probes, uint16_t column_id);

}  // namespace rerazuder::core
