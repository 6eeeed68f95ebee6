#pragma once

// The WHEN clause of CREATE TRIGGER as the engine's trigger condition: NULL
// tests, = and <> (NOT folded into them), and a NEW/OLD column or boolean
// literal read as a truth value. Equality is by type: a literal compared
// with a column is converted to that column's type here, so the stored
// condition compares like with like.

#include "core/include/routines.h"
#include "query/src/commands/trigger_body.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::commands {

QueryResult<core::TriggerExpr> compile_when_condition(const sql::Expr& expression, const TriggerTargetContext& target);

// NOT of a compiled condition, pushed into its comparisons; a value that is
// no boolean literal is refused.
QueryResult<core::TriggerExpr> negate_when_condition(core::TriggerExpr condition);

}  // namespace rerazuder::query::commands
