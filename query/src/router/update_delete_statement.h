#pragma once

// UPDATE and DELETE of an engine table, in our code on the syntax tree. The
// rows are chosen by the router's own WHERE evaluation (row_predicates.h)
// over the rows the statement's transaction sees (dml_target_rows.h);
// with ORDER BY every matching row is gathered and sorted first
// (ordered_dml.h), and LIMIT keeps the first ones. A DELETE stages a Delete
// per row; an UPDATE applies its SET items in order to a copy of the row
// (later items see earlier ones) and stages a Delete of the row followed by
// a Put of the copy, which the commit replays as one update of the row id
// (a row only the transaction staged: staged_put_edits.h).
// The statement's changes reach the transaction or the table whole or not
// at all.
//
// A session view's UPDATE and DELETE go to its INSTEAD OF triggers
// (view_writes.h). Writes to an external table come with that feature;
// until then they are refused as not supported yet.

#include "core/include/database/table_handle.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

QueryResult<void> execute_update(SqlSession& session, const WriteTarget& target, const sql::Update& statement,
                                 const RegisteredQuery& query);

QueryResult<void> execute_delete(SqlSession& session, const WriteTarget& target, const sql::Delete& statement,
                                 const RegisteredQuery& query);

}  // namespace rerazuder::query
