#pragma once

// PRAGMA index_info and index_xinfo: the key columns of one index found by
// its name alone, a module-declared index of an external table first, then
// an engine table's index family (the name itself and "name_" followed by
// anything).

#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// `seqno`, `cid`, `name`; xinfo adds `desc` 0, `coll` "BINARY", `key` 1.
QueryResult<RecordBatches> pragma_index_info(SqlSession& session, const core::Database& database,
                                             std::string_view name, const RegisteredQuery& query, bool extended);

}  // namespace rerazuder::query::commands
