#pragma once

// REFRESH MATERIALIZED VIEW: a view with an incremental plan folds in its
// source table's changes (view_delta.h), or, when the delta declines, is
// recomputed from the plan; a view whose definition yields a plan now is
// recomputed from it and keeps it; any other view runs its definition into
// a building table that replaces the view's table in one controlled durable
// write. Refreshes of one view run one at a time in the process, so two of
// them never fold the same changes twice or swap over each other's rows.

#include <cstdint>
#include <string>

#include "core/include/catalog.h"
#include "core/include/database/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr const char* kRefreshRowBytesResource = "materialized-view refresh staged row bytes";
inline constexpr const char* kRefreshBatchBytesResource = "materialized-view refresh input batch bytes";

// Which road a refresh took (tests observe it).
enum class RefreshRoad : std::uint8_t { Delta, PlanRebuild, FullRerun };

struct RefreshReport {
    RefreshRoad road = RefreshRoad::Delta;
};

// The view named exactly `name`: Schema "REFRESH MATERIALIZED VIEW is not
// allowed inside an explicit transaction", "materialized view {} does not
// exist", the definition's parse error, "materialized view definition is
// not a query", "materialized view {} query now returns {} columns;
// expected {}".
QueryResult<RefreshReport> refresh_materialized_view(SqlSession& session, const core::Database& database,
                                                     const std::string& name, const RegisteredQuery& query);

// The view's rows recomputed from its plan at a pinned snapshot and written
// with the plan (its checkpoint at the snapshot's epoch) in one transaction.
QueryResult<std::uint64_t> rebuild_view_from_plan(SqlSession& session, const core::Database& database,
                                                  core::MaterializedViewEntry& entry, const RegisteredQuery& query);

// The first statement's query; Schema "materialized view definition is not
// a query" otherwise.
QueryResult<const sql::Query*> expect_definition_query(const std::vector<sql::Statement>& statements);

}  // namespace rerazuder::query::ddl
