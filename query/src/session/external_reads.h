#pragma once

// Whether a statement reads an external table: a FROM relation (through set
// operations, parenthesised queries and derived tables; never expressions,
// CTE bodies or nested joins) that names an external table of the catalog
// exactly as printed, or calls a registered virtual-table module as a
// table. Read from the parsed statement; only the trace is told.

#include "query/src/parser/ast.h"

namespace rerazuder::query {

struct SqlSession;

// The trace stage a statement reading an external table marks.
inline constexpr std::uint8_t kStageExternalTableRead = 9;

bool reads_external_table(SqlSession& session, const sql::Statement* statement);

// The module registry holds `name` (trimmed, ASCII-lowered; only letters,
// digits and "_").
bool has_module(SqlSession& session, std::string_view name);

}  // namespace rerazuder::query
