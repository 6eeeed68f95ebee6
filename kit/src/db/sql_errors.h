#pragma once

// How SQL statements fail as kit errors: the SQL layer's error converted,
// then enriched with the statement's status so the caller learns whether and
// what it committed; and the two ways a statement whose result the kit was
// converting is ended in the registry.

#include <optional>

#include "kit-core/include/errors.h"
#include "query/include/records/query_error.h"
#include "query/include/session/query_control.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/sql_session.h"
#include "query/include/session/statement_execution.h"

namespace rerazuder::kit {

// Where no status is at hand (session creation, registration, checks while
// converting).
KitError kit_error_from_query_error(const query::QueryError& error);

// After a statement ended in error and its status could be looked up: a
// failure after a commit is never a plain failure, and an unknown durable
// outcome is always OutcomeUnknown.
KitError kit_error_from_sql_outcome(const query::QueryError& error, const std::optional<query::QueryStatus>& status);

// The result was converted: the checkpoint runs (a cancellation that
// arrived meanwhile still wins), the query moves to completed and its entry
// is finished as successful. Every path consumes the statement.
[[nodiscard]] KitResult<void> complete_sql_statement(query::SqlSession& session,
                                                     query::FinishedSqlStatement& statement);

// The conversion failed with `failure`: the entry is finished as failed with
// the outcome that matches its kind.
void finish_failed_sql_statement(query::FinishedSqlStatement& statement, const KitError& failure);

// The query id as 32 lower-case hexadecimal digits.
std::string query_id_text(const query::QueryId& id);

// The commit progress of a status, as errors of the result conversion carry it.
SqlCommitProgress progress_of_status(const query::QueryStatus& status);

}  // namespace rerazuder::kit
