#pragma once

// Learned-range indexes over the rows of a table's single sorted run, one per
// LearnedRange index definition on an Int64, TimestampNanos, Date32 or
// Float64 column, and the lazy loading of a table's secondary indexes.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Rebuilding the table's indexes from its rows and publishing them to the
// global index file (table_indexes.h holds the one rebuild).
class TableIndexMaintenance {
public:
    virtual ~TableIndexMaintenance() = default;
    virtual Result<void> rebuild_table_indexes(TableEngine& table) const = 0;
    // A failed publication is dropped: the indexes stay usable in memory.
    virtual void publish_global_index(TableEngine& table) const = 0;
};

// Rebuilds the indexes when the table state says they are not ready; a
// failure leaves them not ready, so the next call starts again.
Result<void> ensure_indexes_loaded(TableEngine& table, const TableIndexMaintenance& maintenance);

// Replaces `run_range_indexes` (readers keep the old map); empty unless the
// table has exactly one run. Null cells are not indexed.
Result<void> build_run_range_indexes(TableEngine& table, const CancellationScope* scope = nullptr);

// Keys whose unsigned order is the values' order.
uint64_t order_key_i64(int64_t value);
uint64_t order_key_f64(double value);

// Sorted by key (stably), with the model over (key, position).
ColumnLearnedRangeSnapshot build_learned_range(std::vector<std::pair<uint64_t, uint64_t>> key_row_ids,
                                               uint64_t epsilon);

}  // namespace rerazuder::core
