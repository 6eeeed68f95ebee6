#pragma once

// The incremental plan of a materialized view: a definition of the shape
// SELECT g, COUNT(*), SUM(v) ... FROM t GROUP BY g (any order of the
// aggregates, aliases allowed, an ORDER BY ignored) over one table, with g a
// NOT NULL Bool, Int64 or Bytes column and every summed column NOT NULL
// Int64, is kept up to date from the table's changes instead of being run
// again. Only what the syntax tree holds is looked at; anything else gives
// no plan, and the view is refreshed by running its query.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/ddl/building_rows.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// "{epoch}:4294967295": just after every change of that epoch.
std::string checkpoint_after_epoch(std::uint64_t epoch);

// A plain identifier's text, a compound identifier's last part; nothing
// for any other expression.
std::optional<std::string> expression_column_name(const sql::Expr& expression);

// No plan when the definition does not qualify. Errors: the unqualified-name
// refusals for the source table and function names, the source table's
// lookup, Schema "unknown aggregate group column {}" and "unknown aggregate
// SUM column {}". The checkpoint is provisional (the data version): the
// caller replaces it by the epoch it fills the view from.
QueryResult<std::optional<core::IncrementalAggregateView>> build_incremental_view_plan(
    const core::Database& database, const std::string& view_name, const sql::Query& query,
    const std::vector<core::ColumnDef>& view_columns);

// The same with the view's existing table's columns.
QueryResult<std::optional<core::IncrementalAggregateView>> derive_incremental_plan(const core::Database& database,
                                                                                   const std::string& view_name,
                                                                                   const sql::Query& query);

// SUM states by source column id.
using SumStates = std::map<std::uint16_t, std::int64_t>;

// (group output, group value), then each output's Int64 in plan order;
// Schema "incremental SUM state is missing" for a SUM without its state.
QueryResult<StagedRow> build_incremental_view_row(const core::IncrementalAggregateView& plan,
                                                  const core::Value& group_value, std::int64_t count,
                                                  const SumStates& sums);

}  // namespace rerazuder::query::ddl
