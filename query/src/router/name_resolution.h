#pragma once

// The small answers about names that the statements need again and again:
// a dotted name of the syntax tree as one table name, a table's current
// schema and its loaded indexes, savepoint names, a bare identifier read from a command's text, and
// the errors the value readers give for JSON they cannot read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/schema.h"
#include "platform/include/json.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

// One part, quotes removed, letter case kept. "only unqualified object names
// are supported: {name}" for any other number of parts.
QueryResult<std::string> object_name_to_table_name(const sql::ObjectName& name);

// A copy of the live table's schema, taken under its lock; the engine's
// NotFound (or other) error of the lookup in Core.
QueryResult<core::Schema> resolve_table_entry(const core::Database& database, std::string_view name);

// The table's indexes loaded under its lock as the database's commits load
// them, so that a key lookup through them answers exactly.
QueryResult<void> load_table_indexes(const core::Database& database, core::TableLockGuard& guard);

// A quoted identifier as written; an unquoted one in ASCII lower case.
std::string savepoint_name(const sql::Ident& name);

// The identifier at the rest of a command's text: blanks, trailing
// semicolons and blanks again cut, then surrounding double quotes, back
// quotes and single quotes, in that order. "missing identifier" when only
// blanks and semicolons are left.
QueryResult<std::string_view> expect_identifier(std::string_view text);

// Every 256 counts (from 0): observer event 5, then the query's checkpoint.
QueryResult<void> check_query_interrupt(SqlSession& session, const RegisteredQuery& query, std::uint64_t counter);

inline constexpr std::uint8_t kEventInterruptCheck = 5;

// The readers' errors as Schema errors.
QueryError invalid_embedding_json_error(const platform::json::ReadError& error);
QueryError invalid_sparse_vector_json_error(const platform::json::ReadError& error);
QueryError invalid_set_json_error(const platform::json::ReadError& error);
QueryError json_error_to_query_error(const platform::json::ReadError& error);
// "unknown column {second part as written}"; at least two parts.
QueryError unknown_qualified_column_error(const std::vector<sql::Ident>& parts);

}  // namespace rerazuder::query
