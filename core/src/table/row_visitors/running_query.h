#pragma once

// The running SQL query as the table engine's row visitors see it: what the
// query checkpoint reads (the query's cancellation, its deadline, its
// commit progress). The SQL layer's query registry implements it.

#include <optional>

#include "core/src/table/row_visitors/query_error.h"

namespace rerazuder::core {

class RunningQuery {
public:
    virtual ~RunningQuery() = default;
    // The query checkpoint: nothing while the query may go on, else the
    // query-level cancellation or deadline.
    virtual std::optional<QueryInterruption> checkpoint() = 0;
};

}  // namespace rerazuder::core
