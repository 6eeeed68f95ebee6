#pragma once

// ALTER TABLE's table rebuild: a hidden building table made under the new
// schema, every visible row of the table copied into it in chunks
// (building_rows.h), then swapped in for the table in one controlled
// durable write, after which the session's provider is rebuilt.
//
// The rows are read from the table state as the table lock shows it, at a
// read point that sees every commit that state holds; the swap takes that
// lock again and holds it through the publication, refusing when any commit
// reached the table since the copy's state was taken. The copy is then made
// again from a later state, so a row committed meanwhile is never lost with
// the old table, and writers that arrive during the swap land in the
// rebuilt table.

#include <string>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr const char* kRebuildRowBytesResource = "table rebuild staged row bytes";

// Schema "cannot drop column {id}: row policy depends on it" for the first
// column the expression names that `schema` lacks.
QueryResult<void> check_policy_expr_columns(const core::SecurityExpr& expression, const core::Schema& schema);

QueryResult<void> rebuild_table_for_alter(SqlSession& session, const core::Database& database,
                                          const std::string& table, core::Schema new_schema,
                                          const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
