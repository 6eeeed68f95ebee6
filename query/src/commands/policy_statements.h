#pragma once

// CREATE POLICY and DROP POLICY from their syntax trees, and the SQL
// condition of a policy compiled into the engine's row-policy condition:
// column = literal or CURRENT_USER, <> and != as their negation, AND, OR,
// NOT and the boolean literals. Policies are named per table.

#include "core/include/database.h"
#include "core/include/schema.h"
#include "core/include/security.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

QueryResult<core::SecurityExpr> compile_policy_expression(const sql::Expr& condition, const core::Schema& schema);

// `column_side` = `value_side`.
QueryResult<core::SecurityExpr> compile_policy_equality(const sql::Expr& column_side, const sql::Expr& value_side,
                                                        const core::Schema& schema);

// One TO item as a subject name; CURRENT_USER and SESSION_USER fixed to the
// acting user now.
QueryResult<std::string> resolve_policy_subject(SqlSession& session, const sql::Ident& item);

QueryResult<void> execute_create_policy(SqlSession& session, const core::Database& database,
                                        const sql::CreatePolicy& statement, const RegisteredQuery& query);

QueryResult<void> execute_drop_policy(SqlSession& session, const core::Database& database, const sql::Drop& statement,
                                      const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
