#pragma once

// The IR printed as EXPLAIN's "logical_plan" text: one node per line,
// indented by depth, expressions with their types.

#include <string>

#include "query/src/plan/ir.h"

namespace rerazuder::query::plan {

std::string print_plan(const Query& query);
// One expression of the IR, as the plan text shows it.
std::string print_expr(const Expr& expr, const Query* scope = nullptr);

}  // namespace rerazuder::query::plan
