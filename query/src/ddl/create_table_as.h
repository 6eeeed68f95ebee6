#pragma once

// CREATE TABLE name AS query and CREATE MATERIALIZED VIEW name AS query: the
// query run, the table's columns taken from its result (ctas_columns.h),
// its rows staged into a hidden building table in committed chunks, and the
// building table published under the name in one controlled durable write,
// for a view with its definition (and, for a grouped count-and-sum, its
// incremental plan, the rows then computed from the plan's group states).
// The name is checked before the query runs; whatever fails before the
// publication drops the building table.

#include <string>

#include "core/include/database/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr const char* kCtasRowBytesResource = "CREATE TABLE AS SELECT staged row bytes";
inline constexpr const char* kViewRowBytesResource = "incremental materialized-view staged row bytes";
inline constexpr const char* kCtasBatchBytesResource = "CREATE TABLE AS SELECT input batch bytes";

struct CreateTableAs {
    std::string name;
    const sql::Query* query = nullptr;
    bool materialized = false;
    bool if_not_exists = false;
};

// With IF NOT EXISTS a taken name ends the statement with nothing run;
// without, Schema "table or materialized view {} already exists".
QueryResult<void> execute_create_table_as_select(SqlSession& session, const core::Database& database,
                                                 const CreateTableAs& statement, const RegisteredQuery& query);

// The materialized view's rows from its plan's group states, in key order,
// in chunks, with ResourceLimitExceeded `resource` for a row past 64 MiB.
// The plan's checkpoint moves to the states' epoch.
QueryResult<void> stage_view_groups(SqlSession& session, const core::Database& database,
                                    const std::string& building, core::IncrementalAggregateView& plan,
                                    const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
