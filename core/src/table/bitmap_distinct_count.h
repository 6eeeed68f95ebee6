#pragma once

// The number of distinct non-null values of a column, read off the column's
// bitmap index when the table is exactly one sorted run and nothing else:
// the index's keys are then the run's values. No row is read.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/src/error.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// What a column's bitmap index holds, as far as a distinct count needs.
struct BitmapIndexKeys {
    uint64_t distinct_keys = 0;
    bool has_null_key = false;  // a bitmap under the key of Null (the empty key)
};

// The table's bitmap indexes, kept by its secondary indexes; until those are
// wired in, the production source refuses with "not available".
class BitmapIndexKeySource {
public:
    virtual ~BitmapIndexKeySource() = default;
    // None when the column has no bitmap index.
    virtual Result<std::optional<BitmapIndexKeys>> bitmap_index_keys(const TableEngine& table,
                                                                     uint16_t column_id) const = 0;
};

// Fails every call with Other "bitmap index keys are not available".
std::shared_ptr<const BitmapIndexKeySource> unavailable_bitmap_index_keys();

// None when the shortcut does not apply: a TTL policy, anything in memory,
// another number of runs than one, a live-row count other than the run's
// row count, or no bitmap index on the column. Errors of loading the
// indexes, of opening the run and of the index are returned.
Result<std::optional<uint64_t>> bitmap_distinct_count(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                      const BitmapIndexKeySource& indexes, uint16_t column_id);

}  // namespace rerazuder::core
