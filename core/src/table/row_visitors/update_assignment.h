#pragma once

// One assignment of an UPDATE's SET list, applied by the SQL layer to the
// cells of the row being updated.

#include "core/src/column_map.h"
#include "core/src/schema/schema.h"
#include "core/src/table/row_visitors/query_error.h"

namespace rerazuder::core {

class UpdateAssignment {
public:
    virtual ~UpdateAssignment() = default;
    virtual QueryResult<void> apply(const Schema& schema, ColumnMap& columns) const = 0;
};

}  // namespace rerazuder::core
