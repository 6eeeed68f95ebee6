#pragma once

// TRUNCATE [TABLE] [IF EXISTS] a, b, ...: one Truncate operation per table,
// carrying its live row count when the statement ran (the statement's
// changes are their sum), all handed to finish_sql_write after every name
// was checked: a refused name leaves nothing staged. ONLY, RESTART or
// CONTINUE IDENTITY and CASCADE or RESTRICT have no effect. The rows go
// when the operations commit (at COMMIT inside an SQL transaction).

#include "core/include/database/table_handle.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

QueryResult<void> execute_truncate(SqlSession& session, const WriteTarget& target, const sql::Truncate& statement,
                                   const RegisteredQuery& query);

}  // namespace rerazuder::query
