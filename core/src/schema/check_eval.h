#pragma once

// Evaluation of a check expression over one row, in three-valued logic. What
// cannot be decided (a NULL or absent column, an operand type an operation
// does not take, an arithmetic failure, incomparable values) is Unknown, and
// only False rejects a row. Evaluation never fails; the one state it changes
// is a Regex node's compiled pattern, built once and shared across threads.

#include <compare>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/src/error.h"
#include "core/src/regex/regex_pattern.h"
#include "core/src/schema/table_constraints.h"
#include "core/src/value.h"

namespace rerazuder::core {

enum class CheckTruth : uint8_t { True, False, Unknown };

enum class CheckArithOp : uint8_t { Add, Sub, Mul, Div, Mod };

// The values a staged write carries, by column id; a column that is not in it
// reads as Null.
using CheckRow = std::unordered_map<uint16_t, Value>;

CheckTruth evaluate_check(const CheckExpr& expr, const CheckRow& row);

// The expression as an operand: Col and Lit give copies of their values,
// arithmetic its result, and a predicate Int64 1 when True and Null otherwise.
// A value that cannot be computed is Null.
Value evaluate_check_value(const CheckExpr& expr, const CheckRow& row);

// Checked Int64 arithmetic (overflow, division by zero and MIN / -1 give
// Null); an Int64 beside a Float64 is widened; a non-finite float result is
// Null; any other pair of kinds is Null.
Value apply_check_arith(const Value& left, const Value& right, CheckArithOp op);

// The compiled pattern of a Regex node, built on first use. A pattern that
// does not compile is replaced by "$^", which matches only the empty text.
const RegexPattern& cached_check_regex(const CheckExpr& regex);

// Evaluates the checks in list order; the first that is False fails with
// InvalidArgument "CHECK constraint '{name}' failed" and the rest are skipped.
Result<void> enforce_check_constraints(const std::vector<CheckConstraint>& checks, const CheckRow& row);

}  // namespace rerazuder::core
