#pragma once

// The rules a table's unique, foreign-key and check constraints obey before
// its schema is accepted. Each check returns the error of the first breach
// and changes nothing.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// One constraint's identity: a non-empty name, and an id and a name that no
// earlier constraint of the table (of any kind) took. Both sets are shared by
// all constraints of the table and filled as the check goes; an id already
// taken stops the check before the name is added. Schema "recovered schema
// contains duplicate or empty constraint identities".
Result<void> check_constraint_identity(std::set<uint16_t>& ids, std::set<std::string, std::less<>>& names,
                                       uint16_t id, std::string_view name);

// Every Regex pattern of the expression compiles with its own
// case-insensitive flag, through the facility evaluation compiles it with.
// InvalidArgument "invalid regex pattern: {}" with the facility's text.
Result<void> validate_check_patterns(const CheckExpr& expr);

// Every column the expression names (Col, IsNull, IsNotNull, the column of
// Regex) is one of `column_ids`, visited left operand first; Schema "check
// constraint references unknown column {}" for the first that is not.
Result<void> check_constraint_columns(const CheckExpr& expr, const std::set<uint16_t>& column_ids);

// Unique constraints, then foreign keys, then checks, each list in order;
// every constraint's identity first, then the rules of its kind.
Result<void> validate_table_constraints(const Schema& schema);

}  // namespace rerazuder::core
