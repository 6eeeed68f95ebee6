#pragma once

// Entry points for readers outside the engine's own read paths (the SQL
// table scan and the aggregates over foreign-key joins): whether the table
// may be read at all, and the rows of a foreign-key join side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr std::size_t kMaxQueryConditions = 256;

// The visible rows, unexpired at `now`, that satisfy every condition. The
// table's search answers it; until that is wired in, the production query
// refuses with "not available".
class FilteredRowQuery {
public:
    virtual ~FilteredRowQuery() = default;
    virtual Result<std::vector<Row>> filtered_rows(const TableEngine& table,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const SnapshotStamp& at, int64_t now) const = 0;
};

// Fails every call with Other "filtered row query is not available".
std::shared_ptr<const FilteredRowQuery> unavailable_filtered_row_query();

// Nothing when the table has no read hook or the hook lets the read go on;
// otherwise the hook's error.
Result<void> probe_read_hook(const TableEngine& table);

// In this order: the read hook's refusal, a failed index load, then more
// than kMaxQueryConditions conditions (InvalidArgument "query exceeds 256
// conditions"); else the query's rows at the read point, unexpired now.
Result<std::vector<Row>> fk_join_rows(TableEngine& table, const TableIndexMaintenance& maintenance,
                                      const FilteredRowQuery& query, const std::vector<QueryCondition>& conditions,
                                      const SnapshotStamp& at);

}  // namespace rerazuder::core
