#pragma once

// INSERT, UPDATE and DELETE whose target is a session view. A view is only
// its query: an UPDATE or DELETE runs that query, and each resulting row the
// WHERE clause keeps is handed to the view's INSTEAD OF triggers (an UPDATE
// with its SET list applied to the NEW row); an INSERT hands each VALUES row
// to them. The triggers' steps stage the real changes, which then end like
// any writing statement's. ORDER BY and LIMIT are refused before any
// trigger runs: the view's rows have no order of their own.

#include <string>

#include "query/src/arrow/array.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

// A view's UPDATE (with `assignments`) or DELETE (without).
struct ViewWrite {
    std::string view;
    const sql::Expr* where = nullptr;
    const std::vector<sql::Assignment>* assignments = nullptr;
    bool ordered_or_limited = false;
};

QueryResult<void> route_view_write(SqlSession& session, const WriteTarget& target, const ViewWrite& write,
                                   const RegisteredQuery& query);

QueryResult<void> insert_into_view(SqlSession& session, const WriteTarget& target, const std::string& view,
                                   const sql::Insert& statement, const RegisteredQuery& query);

// One cell of the view query's result as an engine value: "view value {}
// exceeds i64 range" for a UInt64 above the signed maximum, "view write
// routing cannot materialize {}" for a type without a conversion.
QueryResult<core::Value> view_scalar_value(const arrow::Array& array, std::size_t row);

}  // namespace rerazuder::query
