#pragma once

// A stored trigger as the catalog keeps it: a named program run before, after
// or instead of an insert, update or delete on a table or view, optionally
// only for some updated columns and only when a condition holds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/routines/trigger_program.h"
#include "core/src/schema/column_def.h"

namespace rerazuder::core {

enum class TriggerTargetKind : uint8_t { Table, View };

inline constexpr std::array<std::string_view, 2> kTriggerTargetKindNames = {"table", "view"};

struct TriggerTarget {
    TriggerTargetKind kind = TriggerTargetKind::Table;
    std::string name;

    friend bool operator==(const TriggerTarget&, const TriggerTarget&) = default;
};

enum class TriggerTiming : uint8_t { Before, After, InsteadOf };

inline constexpr std::array<std::string_view, 3> kTriggerTimingNames = {"before", "after",
                                                                        "instead_of"};

enum class TriggerEvent : uint8_t { Insert, Update, Delete };

inline constexpr std::array<std::string_view, 3> kTriggerEventNames = {"insert", "update",
                                                                       "delete"};

// The WHEN condition. Unlike a step's conditions, its comparisons compare two
// operands and name no column.
enum class TriggerExprKind : uint8_t {
    Value,
    Eq,
    NotEq,
    Lt,
    Lte,
    Gt,
    Gte,
    IsNull,
    IsNotNull,
    And,
    Or,
    Not,
};

inline constexpr std::array<std::string_view, 12> kTriggerExprKindNames = {
    "value", "eq", "not_eq", "lt", "lte", "gt", "gte", "is_null", "is_not_null", "and", "or", "not"};

struct TriggerExpr {
    TriggerExprKind kind = TriggerExprKind::Value;
    // Value, IsNull, IsNotNull.
    TriggerValue value;
    // Eq .. Gte.
    TriggerValue left;
    TriggerValue right;
    // And, Or: left and right; Not: the negated condition.
    std::vector<TriggerExpr> operands;

    static TriggerExpr of(TriggerValue value);
    // kind: Eq .. Gte.
    static TriggerExpr compare(TriggerExprKind kind, TriggerValue left, TriggerValue right);
    static TriggerExpr is_null(TriggerValue value);
    static TriggerExpr is_not_null(TriggerValue value);
    // kind: And or Or.
    static TriggerExpr junction(TriggerExprKind kind, TriggerExpr left, TriggerExpr right);
    static TriggerExpr negate(TriggerExpr operand);

    friend bool operator==(const TriggerExpr&, const TriggerExpr&) = default;
};

struct StoredTrigger {
    std::string name;
    uint64_t version = 0;
    TriggerTarget target;
    TriggerTiming timing = TriggerTiming::Before;
    TriggerEvent event = TriggerEvent::Insert;
    // UPDATE OF: the column names of an update trigger's column list.
    std::vector<std::string> update_of;
    // The columns of a view target.
    std::vector<ColumnDef> target_columns;
    std::optional<TriggerExpr> when;
    TriggerProgram program;
    bool enabled = false;
    // 64 lowercase hexadecimal digits when the system computed it.
    std::string checksum;
    uint64_t created_epoch = 0;
    uint64_t updated_epoch = 0;

    friend bool operator==(const StoredTrigger&, const StoredTrigger&) = default;
};

}  // namespace rerazuder::core
