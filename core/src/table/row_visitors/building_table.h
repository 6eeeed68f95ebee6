#pragma once

// The table an ALTER TABLE rebuild copies rows into. The SQL layer
// implements it: each flush begins a transaction with the session's
// settings, stages the rows in order (refusing a Null or duplicate primary
// key) and commits under the query's cancellation scope; the first failure
// abandons the transaction and is returned.

#include <vector>

#include "core/src/table/row_visitors/query_error.h"
#include "core/src/table/row_visitors/staged_row.h"

namespace rerazuder::core {

class BuildingTable {
public:
    virtual ~BuildingTable() = default;
    virtual QueryResult<void> flush_staged_rows(std::vector<StagedRow> batch) = 0;
};

}  // namespace rerazuder::core
