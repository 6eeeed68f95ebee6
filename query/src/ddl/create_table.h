#pragma once

// CREATE TABLE with a column list. The statement is turned into an engine
// schema from the statement alone (only what the engine's schema holds: a
// single-column primary key, NOT NULL, defaults, AUTO_INCREMENT, CHECK
// constraints and secondary indexes; UNIQUE and FOREIGN KEY belong to the
// kit), then built as a hidden building table, given its TTL policy, and
// published under its name in one controlled durable write. Anything that
// fails before the publication drops the building table.

#include <optional>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/ddl/ttl_clause.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// The schema of the statement, checked in the statement's order: the
// table-level key clauses, the columns, the CHECK and index clauses, the
// column-level CHECKs, the whole column list. Reads nothing of a database.
QueryResult<core::Schema> execute_create_table(const sql::CreateTable& statement);

// The whole statement: the `ddl` permission, the name, IF NOT EXISTS, the
// schema, the TTL clause cut from its text, then the building table and its
// publication; afterwards the table is registered in the session and the
// session's caches are emptied.
QueryResult<void> run_create_table(SqlSession& session, const core::Database& database,
                                   const sql::CreateTable& statement, const std::optional<TtlClause>& ttl,
                                   const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
