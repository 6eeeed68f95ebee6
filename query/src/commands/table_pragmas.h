#pragma once

// The PRAGMA listings of tables and their parts: columns, relations,
// indexes and stored triggers. Each reads copies taken under the engine's
// locks and writes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// The renderings DESCRIBE shares: names and type texts in schema order.
std::vector<std::string> column_name_list(const std::vector<core::ColumnDef>& columns);
std::vector<std::string> column_type_text(const std::vector<core::ColumnDef>& columns);

// `cid`, `name`, `type`, `notnull`, `dflt_value` (always NULL), `pk`;
// xinfo adds `hidden` for an external table's hidden columns.
QueryResult<RecordBatches> pragma_table_info(const core::Database& database, std::string_view name);
QueryResult<RecordBatches> pragma_table_xinfo(const core::Database& database, std::string_view name);

// Tables, external tables and the session's views, sorted by name bytes;
// an argument narrows to names equal to it in ASCII letter case.
QueryResult<RecordBatches> pragma_table_list(SqlSession& session, const core::Database& database,
                                             const std::optional<std::string>& filter);

// `seq`, `name`, `unique`, `origin` ("c" for a table's index, "m" for one
// an external table's module offers), `partial`.
QueryResult<RecordBatches> pragma_index_list(SqlSession& session, const core::Database& database,
                                             std::string_view name, const RegisteredQuery& query);

// Every stored trigger, in catalog order; `target_type` is
// relation_type_text of its target.
QueryResult<RecordBatches> pragma_trigger_list(const core::Database& database);

// "view" for a view target, "table" for every other.
std::string_view relation_type_text(const core::TriggerTarget& target);

}  // namespace rerazuder::query::commands
