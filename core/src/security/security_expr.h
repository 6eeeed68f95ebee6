#pragma once

// The condition of a row policy: a Boolean expression over one row and the
// current user. Operands are owned by their parent; copies are deep.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/value.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

enum class SecurityExprKind : uint8_t {
    True,
    ColumnEqCurrentUser,
    ColumnEqValue,
    And,
    Or,
    Not,
};

struct SecurityExpr {
    SecurityExprKind kind = SecurityExprKind::True;
    // ColumnEqCurrentUser, ColumnEqValue: a column id of the policy's table.
    uint16_t column = 0;
    // ColumnEqValue.
    Value value{};
    // And, Or: left and right; Not: the negated expression.
    std::vector<SecurityExpr> operands{};

    static SecurityExpr always_true() { return {}; }
    static SecurityExpr column_eq_current_user(uint16_t column);
    static SecurityExpr column_eq_value(uint16_t column, Value value);
    // kind is And or Or.
    static SecurityExpr binary(SecurityExprKind kind, SecurityExpr left, SecurityExpr right);
    static SecurityExpr negate(SecurityExpr expression);

    const SecurityExpr& left() const { return operands[0]; }
    const SecurityExpr& right() const { return operands[1]; }
    const SecurityExpr& expression() const { return operands[0]; }

    friend bool operator==(const SecurityExpr&, const SecurityExpr&) = default;

    // Fails only where a compared value cannot be put in a tree.
    Result<platform::json::JsonValue> to_json_value() const;
    // Whether the tree form exists: a compared decimal beyond 64 bits has
    // none, "number out of range".
    Result<void> tree_form_fits() const;
};

// Tagged internally by "kind" (anywhere among the keys), or the array form
// ["<tag>", fields...]; every field of a variant is required.
// Shown "And { left: True, right: ColumnEqValue { column: 2, value: Int64(5) } }";
// written {"kind":"<tag>", fields in order}: {"kind":"not","expression":{...}}.
const RecordForms<SecurityExpr>& record_forms(const SecurityExpr*);

platform::json::ReadResult<SecurityExpr> read_security_expr(platform::json::Node node);

// The levels the expression opens once written inside `above` open levels,
// by its kinds' descriptions: one object per node, and a compared value's own.
void measure_json_depth(platform::json::WrittenDepth& depth, const SecurityExpr& expr, std::size_t above);

}  // namespace rerazuder::core
