#pragma once

// CREATE [OR REPLACE | OR ALTER] TRIGGER and DROP TRIGGER from their syntax
// trees, and CREATE TRIGGER IF NOT EXISTS from its text (rebuilt without
// IF NOT EXISTS and parsed). A created trigger is vetted, its target
// resolved (a table, or a session view for INSTEAD OF), its WHEN clause and
// body compiled, and the finished stored trigger written by one controlled
// catalog write. Trigger names are database-scoped.

#include <string_view>

#include "core/include/database.h"
#include "core/include/routines.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// The trigger as the engine takes it: version 1, enabled, epochs 0, its
// checksum, and the engine's own record checks passed (Core otherwise).
QueryResult<core::StoredTrigger> build_stored_trigger(core::StoredTrigger trigger);

QueryResult<void> execute_create_trigger(SqlSession& session, const core::Database& database,
                                         const sql::CreateTrigger& statement, const RegisteredQuery& query);

QueryResult<void> execute_drop_trigger(SqlSession& session, const core::Database& database, const sql::Drop& statement,
                                       const RegisteredQuery& query);

// `text` as written, beginning "create trigger if not exists " in any case.
// An existing trigger of the name answers at once and changes nothing.
QueryResult<RecordBatches> parse_create_trigger_text(SqlSession& session, const core::Database& database,
                                                     std::string_view text, const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
