#pragma once

// The expression tree of a check constraint. Operands are owned by their
// parent; copies are deep, except that a copied Regex node compiles its
// pattern afresh.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/regex/regex_pattern.h"
#include "core/src/value.h"

namespace rerazuder::core {

enum class CheckExprKind : uint8_t {
    True,
    Col,
    Lit,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    IsNull,
    IsNotNull,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    And,
    Or,
    Not,
    Regex,
};

inline constexpr std::size_t kCheckExprKindCount = 20;

// The variant names in declaration order, as the JSON form spells them.
inline constexpr std::array<std::string_view, kCheckExprKindCount> kCheckExprKindNames = {
    "True", "Col", "Lit", "Add", "Sub", "Mul", "Div", "Mod", "IsNull", "IsNotNull",
    "Eq",   "Ne",  "Lt",  "Le",  "Gt",  "Ge",  "And", "Or",  "Not",    "Regex"};

inline std::string_view check_expr_kind_name(CheckExprKind kind) {
    return kCheckExprKindNames[static_cast<std::size_t>(kind)];
}

// Add .. Mod, Eq .. Or: a left and a right operand.
bool is_binary_check_expr(CheckExprKind kind);

struct CheckExpr {
    CheckExprKind kind = CheckExprKind::True;
    // Col, IsNull, IsNotNull, and Regex's `col`.
    uint16_t column = 0;
    // Lit.
    Value literal;
    // Two for the binary kinds (left, right), one for Not.
    std::vector<CheckExpr> operands;
    // Regex.
    std::string pattern;
    bool negated = false;
    bool case_insensitive = false;
    // Regex: the compiled pattern, built on the node's first evaluation. It
    // is no part of the JSON form.
    RegexOnce cached;

    static CheckExpr always_true() { return {}; }
    static CheckExpr col(uint16_t column);
    static CheckExpr lit(Value value);
    static CheckExpr is_null(uint16_t column);
    static CheckExpr is_not_null(uint16_t column);
    static CheckExpr binary(CheckExprKind kind, CheckExpr left, CheckExpr right);
    static CheckExpr negate(CheckExpr operand);
    static CheckExpr regex(uint16_t column, std::string pattern, bool negated,
                           bool case_insensitive);

    friend bool operator==(const CheckExpr&, const CheckExpr&) = default;
    std::string debug() const;
};

}  // namespace rerazuder::core
