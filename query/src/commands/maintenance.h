#pragma once

// The maintenance statements. ANALYZE loads the indexes of every table
// that has them not loaded; VACUUM (COMPACT, COMPACT DATABASE) compacts every
// table's runs, then collects garbage; REINDEX runs both passes on one table
// (or every table), then collects garbage; VACUUM INTO writes a backup copy
// of the database into a directory. Every engine change they make is
// published through the statement's commit discipline: the engine asks the
// statement just before it publishes, and the epoch it hands back is
// recorded as the statement's commit. Tables are visited one at a time, in
// catalog order, from a list of names taken once.

#include <optional>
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

// `ddl` for the session's principal first; nothing touched when refused.
QueryResult<void> execute_analyze(SqlSession& session, const core::Database& database, const RegisteredQuery& query);
QueryResult<void> execute_vacuum(SqlSession& session, const core::Database& database, const RegisteredQuery& query);
// `target` names a table or, failing that, an index (its table's passes):
// "REINDEX target {} is not a table or index" for neither.
QueryResult<void> execute_reindex(SqlSession& session, const core::Database& database,
                                  const std::optional<std::string>& target, const RegisteredQuery& query);

// Storage that no snapshot needs reclaimed, published as one commit.
QueryResult<void> run_garbage_collection(SqlSession& session, const core::Database& database,
                                         const RegisteredQuery& query);

// Every live table's in-memory changes made durable, each table settled as
// its own controlled write, then garbage collected; answers busy, log and
// checkpointed, all 0. `ddl` first, as for the other maintenance passes.
QueryResult<RecordBatches> pragma_wal_checkpoint(SqlSession& session, const core::Database& database,
                                                 const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
