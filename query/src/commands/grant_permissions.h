#pragma once

// The one permission of GRANT ... ON table TO role and REVOKE ... FROM role:
// a bare kind (all, ddl, admin, select, insert, update, delete) or a kind
// with a column list (select, insert, update), whose columns must be the
// table's, exactly as spelt. The text is not split at commas: one
// statement carries one permission.

#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::commands {

// Schema errors: "unknown permission {kind}", "column permission requires
// closing ')'", "invalid column permission list", "column permission list
// cannot be empty", "unknown grant column {c} on {table}", "column grants are
// unsupported for {kind}"; the table lookup's error for a column form on a
// table that does not exist. Columns come sorted, each once.
QueryResult<core::Permission> parse_grant_permissions(const core::Database& database, std::string_view text,
                                                      std::string_view table);

}  // namespace rerazuder::query::commands
