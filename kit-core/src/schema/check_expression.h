#pragma once

// The kit's check-expression language: comparisons of columns and literals
// joined by and, or, not and parentheses, parsed into a predicate tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

enum class CheckTokenKind : uint8_t { Ident, Number, Str, Bool, Null, Op, And, Or, Not, LParen, RParen };

struct CheckToken {
    CheckTokenKind kind = CheckTokenKind::Null;
    std::string text;  // Ident, Str, Op
    double number = 0;
    bool boolean = false;

    // Ident("price"), Number(2.0), Str("open"), Bool(true), Op("<="), RParen.
    std::string debug() const;
};

enum class CheckOperandKind : uint8_t { ColumnRef, Number, Str, Bool, Null };

struct CheckOperand {
    CheckOperandKind kind = CheckOperandKind::Null;
    std::string text;  // ColumnRef, Str
    double number = 0;
    bool boolean = false;

    friend bool operator==(const CheckOperand&, const CheckOperand&) = default;
};

enum class CompareOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

enum class CheckPredicateKind : uint8_t { Compare, And, Or, Not };

struct CheckPredicate {
    CheckPredicateKind kind = CheckPredicateKind::Compare;
    // Compare.
    CheckOperand left;
    CompareOp op = CompareOp::Eq;
    CheckOperand right;
    // And and Or: left and right; Not: the one inner predicate.
    std::vector<CheckPredicate> children;

    friend bool operator==(const CheckPredicate&, const CheckPredicate&) = default;
};

// Levels of and, or, not and parentheses a text may nest. Each level opens
// at least one level of the engine's stored form, so deeper text could never
// be read back from the engine's schema file; the limit also keeps parsing,
// converting and destroying the tree off deep recursion.
inline constexpr std::size_t kMaxCheckNesting = platform::json::max_json_nesting;

// The tree, or the parse error's message.
[[nodiscard]] tl::expected<CheckPredicate, std::string> parse_check_expr(std::string_view text);

}  // namespace rerazuder::kit
