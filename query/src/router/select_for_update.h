#pragma once

// SELECT ... FOR UPDATE inside an SQL transaction. The query runs as if it
// had no lock clause (the clause never reaches the planner or SQLite);
// then every row of its one base table visible at that moment is locked
// exclusively under the transaction's lock owner until COMMIT or ROLLBACK.
// FOR SHARE returns the rows and locks nothing.
//
// The shape checks ("FOR UPDATE requires a simple SELECT", "... currently
// supports a single base table", "... requires a base table (not a
// subquery)") and the session's ("FOR UPDATE requires a Database-backed
// session", "FOR UPDATE requires an open transaction (BEGIN)") all run
// before any lock is taken, so a refused statement holds none. A lock wait
// ends with the statement's cancellation or deadline.
//
// The row locks conflict only with other FOR UPDATE locks: a writer does
// not wait for them, and the locker's update of a row another commit changed
// after the update read it fails at COMMIT (Conflict).

#include <optional>
#include <string_view>

#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

// Nothing when the text is not one query with a lock clause; else its rows,
// the locks taken.
QueryResult<std::optional<RecordBatches>> run_select_for_update(SqlSession& session, std::string_view text,
                                                                const RegisteredQuery& query);

// The shape checks alone: nothing for a text without FOR UPDATE.
QueryResult<void> check_for_update_shape(std::string_view text);

// Locks every visible row of `table` for the open transaction.
QueryResult<void> lock_rows_for_update(SqlSession& session, std::string_view table, const RegisteredQuery& query);

}  // namespace rerazuder::query
