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

// A query bound for PREPARE: its parameters $1 ... $n have the declared
// types, or the types their uses give them.
struct PreparedQuery {
    plan::BoundQuery bound;
    std::vector<plan::DataType> parameter_types;
};

// Fails "could not determine the type of parameter ${}" for a parameter no
// use types, and "{} is not supported" for other placeholders.
QueryResult<PreparedQuery> bind_prepared(const sql::Query& query, const SessionCatalog& catalog,
                                         const std::vector<sql::DataType>& declared);

// EXECUTE: the prepared query with each parameter replaced by its argument,
// a literal converted to the parameter's type.
QueryResult<plan::BoundQuery> bind_arguments(const PreparedQuery& prepared, const std::vector<sql::Expr>& arguments);

}  // namespace rerazuder::query::binder
