#pragma once

// The statements the command front answers itself: SHOW USERS, ROLES,
// TABLES and PROCEDURES (one Utf8 column each), NOTIFY (the engine's
// change-event broadcast), LISTEN and UNLISTEN (accepted, nothing done)
// and DOCTOR (damaged tables quarantined, one Utf8 column of their ids).

#include <memory>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

enum class ShowList : std::uint8_t { Users, Roles, Tables, Procedures };

// Users and roles in catalog order, tables and procedures sorted by bytes.
QueryResult<RecordBatches> show_list(ShowList list, const core::Database& database);

// The text from "notify " on, as written. Schema "NOTIFY requires a channel
// name" for an empty channel; nothing is sent without a database.
QueryResult<void> execute_notify(const core::Database* database, std::string_view text);

// Settled as a hooked operation: no event and no commit when nothing was
// damaged; otherwise the quarantine's commit recorded (events 7, 8, 10).
QueryResult<RecordBatches> execute_doctor(SqlSession& session, const core::Database& database,
                                          const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
