#pragma once

// The table engine's row visitors report a statement error in a narrow
// form; the SQL layer takes it back into its own error. An interruption
// becomes the query checkpoint's own cancellation or deadline error again,
// with the commit progress the query has now.

#include "core/include/sql_reads.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

QueryError from_visitor_error(const core::QueryError& error, QueryControl& query);

}  // namespace rerazuder::query
