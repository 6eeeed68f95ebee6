#pragma once

// A table scan cursor: selected rows as column batches, one native column
// per projected column; run rows first, then the matching in-memory rows as
// one pending batch. Cursors apply no TTL expiry.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/access/row_access.h"

namespace rerazuder::core {

// (column id, column) per projected column, all of one row count and order.
using ColumnSet = std::vector<std::pair<uint16_t, NativeColumn>>;

class ScanCursor {
public:
    virtual ~ScanCursor() = default;
    // None once every row has been delivered.
    virtual Result<std::optional<std::vector<NativeColumn>>> next_batch() = 0;
    virtual uint64_t remaining_rows() const = 0;
    virtual std::vector<TypeId> column_types() const = 0;
};

// Pulls the cursor to its end; the scope is checked after every batch.
Result<ColumnSet> drain_cursor(ScanCursor& cursor, const std::vector<ProjectedColumn>& projected,
                               const CancellationScope* scope);

}  // namespace rerazuder::core
