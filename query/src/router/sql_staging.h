#pragma once

// The staging the SQL writes and transactions use: one name for it, so
// the statements do not depend on where its operations are kept.

#include <memory>

#include "query/src/records/query_error.h"
#include "query/src/router/in_memory_sql_staging.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

using SqlStaging = InMemorySqlStaging;
using SqlStagingCursor = InMemorySqlStagingCursor;

// The open transaction's staging: nullptr when none is open, an
// InvalidQueryState error when the slot holds a staging of another kind.
QueryResult<SqlStaging*> transaction_staging(SqlTransactionSlot& slot);

// The staging's own errors as query errors, whichever form it reports them in.
inline QueryError staging_error(QueryError error) { return error; }
inline QueryError staging_error(core::Error error) { return QueryError::core(std::move(error)); }

}  // namespace rerazuder::query
