#pragma once

// How a trigger reads its operands and judges its conditions: the values of
// the NEW, OLD and selected rows, the WHEN expression, the row conditions
// of a program's reading steps, and the text a RAISE message shows.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/src/error.h"
#include "core/src/routines/stored_trigger.h"
#include "core/src/schema/column_def.h"
#include "core/src/value.h"

namespace rerazuder::core {

// OLD, NEW and selected rows as programs see them: column id to value.
using TriggerRow = std::unordered_map<std::uint16_t, Value>;

// The rows an operand may name; any may be absent.
struct TriggerOperands {
    const TriggerRow* old_row = nullptr;
    const TriggerRow* new_row = nullptr;
    const TriggerRow* selected = nullptr;
};

// A copy of a literal, or the named column of its row; InvalidArgument
// "NEW column is not available" (OLD, SELECTED likewise) when the row is
// absent or lacks the column.
Result<Value> resolve_trigger_value(const TriggerValue& value, const TriggerOperands& rows);

// The WHEN expression: a value is true only as Bool true (Null is false,
// another kind refused with "trigger WHEN value must be boolean, got {}"
// and its debug form); comparisons by same_value and order_values; AND and
// OR short-circuit from the left.
Result<bool> evaluate_trigger_expr(const TriggerExpr& expr, const TriggerOperands& rows);

// One row condition on `candidate`, a row of the table with `columns`; the
// candidate is also the selected row of the condition's operands, and a
// column it lacks reads as Null. A Pk condition on a table without a primary
// key is refused ("trigger condition Pk references a table without a
// primary key").
Result<bool> evaluate_trigger_condition(const TriggerCondition& condition, const TriggerRow& candidate,
                                        const std::vector<ColumnDef>& columns, const TriggerOperands& rows);

// Every condition in order, also after a false one; the first error ends
// the list.
Result<std::vector<bool>> evaluate_trigger_conditions(const std::vector<TriggerCondition>& conditions,
                                                      const TriggerRow& candidate,
                                                      const std::vector<ColumnDef>& columns,
                                                      const TriggerOperands& rows);

// Trigger equality: Null equals Null; Bool, Int64 and Bytes by content;
// Float64 by bit pattern; embeddings (plain or generated, in any pairing) by
// their components' bit patterns; Uuid by its 16 bytes, Json by its stored
// bytes, Interval by (months, days, nanos) and Decimal by its scaled integer
// (the operands of one comparison share a scale). Values of different kinds
// are never equal.
bool same_value(const Value& left, const Value& right);

enum class TriggerOrder : std::uint8_t { Less, Equal, Greater, Incomparable };

// Bool false before true; Int64 and Float64 numerically (an integer against
// a double as a double) by the IEEE total order; Bytes lexicographically.
// Null and every other pairing are incomparable.
TriggerOrder order_values(const Value& left, const Value& right);

// The text of a value in a RAISE message: "NULL", "true", decimal numbers,
// doubles in their shortest plain form, bytes and JSON as UTF-8 (invalid
// sequences replaced), vectors bracketed, intervals "{}m {}d {}ns", UUIDs as
// 32 hexadecimal digits.
std::string trigger_value_text(const Value& value);

}  // namespace rerazuder::core
