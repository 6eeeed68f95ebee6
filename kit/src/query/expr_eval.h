#pragma once

// Evaluation of the kit's filter expressions over kit rows. Two-valued: a
// filter is true or false for a row, or evaluation fails; a missing column
// reads as null and a comparison of values that cannot be compared is not
// true (except under `ne`). Every comparison, sort, membership test and
// subquery test of the kit rests on compare_json_values and
// json_values_equal here.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit/src/query/query_context.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

enum class ValueOrder : uint8_t { Less, Equal, Greater, Incomparable };

// Over a plain kit row (column name to value).
[[nodiscard]] KitResult<bool> eval_expr(const Expr& expr, const platform::json::JsonObject& row,
                                        const QueryContext& context);
// Over a joined row (qualifier to that side's row object, or null).
[[nodiscard]] KitResult<bool> eval_joined_expr(const Expr& expr, const platform::json::JsonObject& joined,
                                               const QueryContext& context);

// "q.c" reads member c of the object under q; a bare "c" reads the first
// side's object that has c. Null when nothing matches.
platform::json::JsonValue joined_column_value(const platform::json::JsonObject& joined, std::string_view name);

// The value of a Column (null when absent) or a Literal; any other variant
// fails with "expression {} cannot be used as a scalar value".
[[nodiscard]] KitResult<platform::json::JsonValue> scalar_value(const Expr& expr,
                                                                const platform::json::JsonObject& row);

// Int as the unsigned form when non-negative; a non-finite Float is null.
platform::json::JsonValue literal_to_json(const Literal& literal);

ValueOrder compare_json_values(const platform::json::JsonValue& a, const platform::json::JsonValue& b);
// compare_json_values of two numbers.
ValueOrder compare_json_numbers(const platform::json::JsonNumber& a, const platform::json::JsonNumber& b);
// Whether a comparison (eq, ne, gt, gte, lt, lte) holds of operands in that order.
bool comparison_holds(ExprKind kind, ValueOrder order);
// Same kind and, for numbers, the same number form.
bool json_values_equal(const platform::json::JsonValue& a, const platform::json::JsonValue& b);

// A total order for sorting that agrees with compare_json_values wherever
// that gives Less, Equal or Greater: values of different kinds order by kind
// (null, boolean, number, string, array, object), numbers by their exact
// value. Negative, zero or positive.
int sort_order(const platform::json::JsonValue& a, const platform::json::JsonValue& b);
// sort_order of two numbers.
int sort_number_order(const platform::json::JsonNumber& a, const platform::json::JsonNumber& b);

// `%` any run of characters, `_` one character, neither across a line feed;
// everything else literally. The whole string must match.
bool like_matches(std::string_view text, std::string_view pattern);

void referenced_aliases(const Expr& expr, std::set<std::string>& out);
// The column names the expression reads of the row it is evaluated on,
// appended in order (a subquery's own table is not the row's).
void referenced_columns(const Expr& expr, std::vector<std::string>& out);
Expr strip_alias(const Expr& expr, std::string_view alias);

// In row order, non-null values kept once by their compact JSON text.
std::vector<platform::json::JsonValue> distinct_column_values(const std::vector<const platform::json::JsonObject*>& rows,
                                                              std::string_view column);

// The diagnostic form that messages embed: Eq(Column("a"), Literal(Int(1))).
std::string expr_text(const Expr& expr);

// The reserved marker that an exists subquery adds to referenced_aliases.
inline constexpr std::string_view kSubqueryAlias = "__subquery__";

}  // namespace rerazuder::kit
