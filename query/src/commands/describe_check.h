#pragma once

// CHECK DATABASE (the engine's integrity check, one row per finding) and
// DESCRIBE (a table's columns in schema order). Both only read: no lock is
// held while the batch is built, and the query's state is left alone.

#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query::commands {

// `severity`, `table_name`, `description`, in the engine's order. A check
// stopped by the query's cancellation or deadline reports that.
QueryResult<RecordBatches> check_database_report(const core::Database& database, const RegisteredQuery& query);

// `column_name`, `type` (the type's debug text), `nullable`, `primary_key`.
// An external table's name fails "external table schemas are not
// available" until its framework reads declared schemas.
QueryResult<RecordBatches> describe_table(const core::Database& database, std::string_view name);

}  // namespace rerazuder::query::commands
