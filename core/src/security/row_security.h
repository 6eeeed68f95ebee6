#pragma once

// Row-level security decisions: which rows of a table a principal may read,
// and which row versions it may write, under the policies of the security
// catalog. Pure functions over a snapshot of the catalog and the principal;
// they never fail and may run on many threads at once.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/row.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"

namespace rerazuder::core {

// True when the list is empty or holds "public" in any ASCII letter case,
// the principal's user name or one of its role names (both byte for byte).
bool subjects_match_principal(const std::vector<std::string>& subjects, const Principal& principal);

// Two-valued: a column the row does not hold makes a comparison false (so
// Not over it is true); And and Or evaluate their right side only when the
// left does not decide. ColumnEqCurrentUser matches only a Bytes value equal
// to the user name's bytes.
bool eval_security_expr(const SecurityExpr& expr, const ColumnMap& row, const Principal& principal);

// Appends the column ids the expression compares, depth first, left before
// right; duplicates stay.
void security_expr_columns(const SecurityExpr& expr, std::vector<uint16_t>& out);

// The columns the `using` conditions of the table's read policies (All or
// Select) that apply to the principal look at, ascending and each once: what
// a read filter must fetch. It ignores rls_tables and the administrator flag.
std::vector<uint16_t> read_policy_columns(const SecurityCatalog& security, std::string_view table,
                                          const Principal& principal);

// Whether rls_tables, a policy or a mask names the table.
bool security_mentions_table(const SecurityCatalog& security, std::string_view table);

// Whether row security lets `row` through for `command` on `table`: read
// mode judges policies by `using`, check mode (`use_with_check`, a row being
// written) by `with_check` or else `using`; a missing condition is false.
// Administrators and tables outside rls_tables pass; a listed table with no
// policies at all admits nothing. Otherwise at least one applicable
// permissive policy and every applicable restrictive policy must hold.
bool rls_row_allowed(const SecurityCatalog& security, std::string_view table, PolicyCommand command,
                     const ColumnMap& row, const Principal& principal, bool use_with_check);

// Adds to `allowed` the ids of the rows that a Select read may see; the rows
// are consumed.
void rls_filter_row_ids(const SecurityCatalog& security, std::string_view table, const Principal& principal,
                        std::map<uint64_t, ColumnMap> rows, RowIdBitmap& allowed);

}  // namespace rerazuder::core
