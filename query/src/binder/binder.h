#pragma once

// Binding: a parsed query becomes the typed IR. Names resolve by the session
// catalog's rules, every expression is typed, literals are converted to the
// types they meet, WHERE and inner ON conjuncts are placed on the references
// they read (and classified there), and the limits are checked. Errors are
// QueryEngine errors with the binder's fixed messages.

#include "query/src/binder/session_catalog.h"
#include "query/src/parser/ast.h"
#include "query/src/plan/ir.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::binder {

QueryResult<plan::BoundQuery> bind_query(const sql::Query& query, const SessionCatalog& catalog);

// A query statement binds as its query; any other kind fails
// "statement not supported: {KIND}".
QueryResult<plan::BoundQuery> bind_statement(const sql::Statement& statement, const SessionCatalog& catalog);

}  // namespace rerazuder::query::binder
