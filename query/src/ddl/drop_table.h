#pragma once

// DROP TABLE of one name: a live engine table dropped in one controlled
// durable write, after which the session forgets it; an external table
// goes through external/external_drop.h.

#include <string>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// "table {} not found" (Schema) for a name that is no table, unless
// `if_exists`; the write's outcome otherwise.
QueryResult<void> execute_drop_table(SqlSession& session, const core::Database& database, const std::string& name,
                                     bool if_exists, const RegisteredQuery& query);

// The drop itself, of a name known to be a table (a materialized view's
// among them): one controlled durable write, then the session forgets it.
QueryResult<void> drop_table_durably(SqlSession& session, const core::Database& database, const std::string& name,
                                     const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
