#pragma once

// CREATE INDEX: the engine has single-column indexes only, so a statement
// listing n columns makes n indexes, the first under the statement's name N
// and each further one under N_column (the name's family, which DROP INDEX N
// removes whole). Each index is built over the table's rows and published
// as its own durable change, recorded as this statement's commit, so that a
// failure after the first reports what stands.

#include <optional>
#include <string>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// The USING word (lowered) as an index kind; none is Bitmap. Else
// "unsupported index type: {word}".
QueryResult<core::IndexKind> parse_index_kind(const std::optional<sql::Ident>& method);

// One definition per listed column appended to `schema.indexes`: N for the
// first, N_column for the rest, no predicate, no options.
QueryResult<void> index_column_list(core::Schema& schema, const std::string& name,
                                    const std::vector<sql::IndexColumn>& columns, core::IndexKind kind);

// A new index name may neither fall under DROP INDEX of an existing index of
// the table nor take an existing one into its own family: "index {a} would
// fall under DROP INDEX {b} on {table}; choose another name". `existing` is
// the table's index list before the statement.
QueryResult<void> check_index_families(const std::vector<core::IndexDef>& existing,
                                       const std::vector<core::IndexDef>& created, const std::string& table);

// The indexes created one by one, each its own durable change recorded as
// this statement's commit, then the table's provider registered again; a
// failure after the first reports the commits (indexes created stay).
QueryResult<void> create_table_indexes(SqlSession& session, const core::Database& database, const std::string& table,
                                       std::vector<core::IndexDef> created, const RegisteredQuery& query);

QueryResult<void> execute_create_index(SqlSession& session, const core::Database& database,
                                       const sql::CreateIndex& statement, const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
