#pragma once

// A table's place in an SQL session after a schema statement: its relation
// registered in the executor and its handle in the session's table map, or
// both gone. Nothing of the database changes here.

#include <string>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// The live table `name` registered under its name, replacing whatever was
// registered before; the lookup's error as Core.
QueryResult<void> register_table_provider(SqlSession& session, const core::Database& database,
                                          const std::string& name);

// The relation and the handle of `name` gone; the executor's refusal, if
// any, is left to the caller to ignore or report.
QueryResult<void> deregister_table_provider(SqlSession& session, const std::string& name);

}  // namespace rerazuder::query::ddl
