#pragma once

// The running SQL query as the table engine's row visitors see it, and the
// session's observer they report statement execution to; both are implemented
// by the SQL layer.

#include <cstdint>
#include <optional>

#include "core/src/table/row_visitors/query_error.h"

// The running SQL query as the table engine's row visitors see it: what the
// query checkpoint reads (the query's cancellation, its deadline, its
// commit progress). The SQL layer's query registry implements it.

namespace rerazuder::core {

class RunningQuery {
public:
    virtual ~RunningQuery() = default;
    // The query checkpoint: nothing while the query may go on, else the
    // query-level cancellation or deadline.
    virtual std::optional<QueryInterruption> checkpoint() = 0;
};

// The session's observer of statement execution, as the SQL layer hands it
// to the table engine's row visitors. Event codes are the SQL layer's own
// numbers; the visitors send `kInterruptCheckEvent` at every interruption
// check.

inline constexpr uint8_t kInterruptCheckEvent = 5;

class SqlExecutionObserver {
public:
    virtual ~SqlExecutionObserver() = default;
    virtual void notify(uint8_t event_code) = 0;
};

}  // namespace rerazuder::core
