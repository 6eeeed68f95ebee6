#pragma once

// One column of CREATE TABLE (or ADD COLUMN) as an engine column: its
// nullability, primary-key and AUTO_INCREMENT flags and its default, read
// from the column options in the order written. Options the engine has no
// use for (COLLATE, CHARACTER SET, COMMENT, ON UPDATE, generated columns)
// are accepted and ignored; CHECK options are the table's business.

#include <cstdint>

#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// `table_primary_key` says that a table-level PRIMARY KEY names this column.
// Options are judged before the type, so a UNIQUE option is reported ahead
// of an unsupported type.
QueryResult<core::ColumnDef> parse_column_constraints(std::uint16_t column_id, const sql::ColumnDef& column,
                                                      bool table_primary_key);

// now() / current_timestamp → Now, uuid() → Uuid, another call "unsupported
// DEFAULT function: {name}", anything else a constant (Static).
QueryResult<core::DefaultExpr> column_default_from_expr(const sql::Expr& expression);

}  // namespace rerazuder::query::ddl
