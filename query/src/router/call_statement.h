#pragma once

// CALL name(JSON '<args>'): the statement's text cut into the procedure name
// and its arguments, the engine's procedure call run for the session's
// principal under the statement's cancellation scope, with the move into the
// commit-critical state as the call's publication callback (asked once, just
// before a writing procedure commits), and the output answered as one row
// of the text column `result_json`.

#include <memory>
#include <string>
#include <string_view>

#include "core/include/database/database.h"
#include "core/include/routines/procedure_call_result.h"
#include "core/include/routines/procedure_execution.h"
#include "platform/include/json.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

struct CallStatement {
    std::string name;
    core::ProcedureArgs args;
};

// The text from "call " on, as written. Schema errors: "expected CALL
// name(JSON '<args>')", "missing identifier", "expected closing ')' for
// CALL", the JSON reader's message, "CALL args JSON must be an object",
// "procedure args only support scalar JSON values". Members become Null,
// Bool, Int64 (integers within its range), Float64 (other numbers) and
// Bytes (strings); a repeated name keeps its last value.
QueryResult<CallStatement> execute_call(std::string_view text);

// null; a scalar as plain JSON; a row as {"row_id":"7","columns":{"1":..}}
// ("row_id" only when present, as a decimal string); rows as an array of
// rows; objects (a repeated name keeps its first position and last value)
// and arrays element by element.
platform::json::JsonValue procedure_output_to_json(const core::ProcedureCallOutput& output);
platform::json::JsonValue value_to_plain_json(const core::Value& value);

// The one-row `result_json` answer.
QueryResult<RecordBatches> render_call_result(const core::ProcedureCallOutput& output);

// Runs the statement against `database`.
QueryResult<RecordBatches> run_call_statement(SqlSession& session, std::string_view text,
                                              const RegisteredQuery& query,
                                              const std::shared_ptr<const core::Database>& database);

}  // namespace rerazuder::query
