#pragma once

// The maintenance statements the command front answers itself. VACUUM INTO
// writes a backup copy of the database into a directory, published through
// the statement's commit discipline (the backup asks before it renames the
// copy into place, and its epoch is the statement's commit).

#include <string>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// The target directory of a statement that begins with "vacuum into "
// (`length` bytes): a single-quoted literal taken as written, or a name with
// its surrounding quotes removed; letter case kept. "VACUUM INTO requires a
// target directory path" when nothing follows.
QueryResult<std::string> vacuum_into_target(std::string_view text, std::string_view lowered, std::size_t length);

// The backup into `target`; no batch on success. The backup needs `admin`
// and refuses a destination without a last name ("/", "..").
QueryResult<RecordBatches> execute_vacuum_into(SqlSession& session, const core::Database& database,
                                               const std::string& target, const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
