#pragma once

// ALTER TABLE with exactly one operation, routed to the mechanism that suits
// it: a column added or dropped rebuilds the table (table_rebuild.h); a
// column's definition or name is rewritten in place (column_rewrite.h);
// constraints are added by add_constraint.h; index removal goes through the
// engine's, one durable change per index; a rename and the row-level
// security switch are single controlled durable writes. Returns no rows.

#include "core/include/database/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

QueryResult<void> execute_alter_table(SqlSession& session, const core::Database& database,
                                      const sql::AlterTable& statement, const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
