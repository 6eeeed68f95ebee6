#pragma once

// DROP TABLE of an external table: one controlled durable write removes its
// catalog entry and then its connector state (the engine's
// drop_external_table), after which the module's drop hook runs and the
// session forgets the table, so its name can be used again at once.

#include "core/include/database.h"
#include "query/src/modules/external_entry.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::external {

// The drop hook's failure is the statement's error; the table is gone
// either way and its provider leaves the session.
QueryResult<void> drop_external_table_statement(SqlSession& session, const core::Database& database,
                                                const ExternalTableEntry& entry, const RegisteredQuery& query);

}  // namespace rerazuder::query::external
