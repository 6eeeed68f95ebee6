#pragma once

// The catalog rows of information_schema.tables: the session's tables the
// principal may read, its views, then the triggers on readable targets, as
// (type, name, tbl_name, rootpage, sql). They are a statement-scoped batch
// relation registered only when a FROM of the parsed statement (through
// joins, set operations, parentheses, derived tables and CTEs) names
// information_schema.tables, so the statement's own projection, WHERE and
// ORDER BY apply to them; a mention anywhere else changes nothing.

#include <optional>
#include <string_view>

#include "query/src/arrow/record_batch.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/statement_relations.h"

namespace rerazuder::query {

struct SqlSession;

inline constexpr std::string_view kSchemaCatalogName = "information_schema.tables";

// Whether a FROM of the query reads information_schema.tables.
bool reads_schema_catalog(const sql::Query& query);

// The rows as one batch of the fixed schema (only `sql` nullable; a
// query's result over them is all-nullable as every result is).
QueryResult<arrow::RecordBatch> schema_catalog_batch(SqlSession& session);

// Registers the rows for a statement that reads them; nothing otherwise.
QueryResult<std::optional<StatementRelation>> register_schema_catalog(SqlSession& session,
                                                                      const sql::Statement* statement);

}  // namespace rerazuder::query
