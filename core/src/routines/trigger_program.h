#pragma once

// The program of a stored trigger: an ordered list of steps that the trigger
// executor runs when the trigger fires. Steps, conditions and operands are
// plain records; the recursive ones own their sub-records by value, so a copy
// of a program is a deep copy.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/value.h"

namespace rerazuder::core {

// An operand: a constant, or a column of the NEW, the OLD or the currently
// selected row.
enum class TriggerValueKind : uint8_t { Literal, NewColumn, OldColumn, SelectedColumn };

inline constexpr std::array<std::string_view, 4> kTriggerValueKindNames = {
    "literal", "new_column", "old_column", "selected_column"};

struct TriggerValue {
    TriggerValueKind kind = TriggerValueKind::Literal;
    // Literal.
    Value literal;
    // NewColumn, OldColumn, SelectedColumn.
    uint16_t column_id = 0;

    static TriggerValue literal_of(Value value);
    static TriggerValue new_column(uint16_t column_id);
    static TriggerValue old_column(uint16_t column_id);
    static TriggerValue selected_column(uint16_t column_id);

    friend bool operator==(const TriggerValue&, const TriggerValue&) = default;
};

// One column assignment of a written row.
struct TriggerCell {
    uint16_t column_id = 0;
    TriggerValue value;

    friend bool operator==(const TriggerCell&, const TriggerCell&) = default;
};

enum class TriggerRaiseAction : uint8_t { Abort, Fail, Rollback, Ignore };

inline constexpr std::array<std::string_view, 4> kTriggerRaiseActionNames = {
    "abort", "fail", "rollback", "ignore"};

// Selects rows of a step's table.
enum class TriggerConditionKind : uint8_t {
    Pk,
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

inline constexpr std::array<std::string_view, 12> kTriggerConditionKindNames = {
    "pk", "eq", "not_eq", "lt", "lte", "gt", "gte", "is_null", "is_not_null", "and", "or", "not"};

struct TriggerCondition {
    TriggerConditionKind kind = TriggerConditionKind::Pk;
    // Eq .. Gte, IsNull, IsNotNull.
    uint16_t column_id = 0;
    // Pk, Eq .. Gte.
    TriggerValue value;
    // And, Or: left and right; Not: the negated condition.
    std::vector<TriggerCondition> operands;

    static TriggerCondition pk(TriggerValue value);
    // kind: Eq .. Gte.
    static TriggerCondition compare(TriggerConditionKind kind, uint16_t column_id, TriggerValue value);
    static TriggerCondition is_null(uint16_t column_id);
    static TriggerCondition is_not_null(uint16_t column_id);
    // kind: And or Or.
    static TriggerCondition junction(TriggerConditionKind kind, TriggerCondition left,
                                     TriggerCondition right);
    static TriggerCondition negate(TriggerCondition operand);

    friend bool operator==(const TriggerCondition&, const TriggerCondition&) = default;
};

enum class TriggerStepKind : uint8_t {
    SetNew,
    Insert,
    UpdateByPk,
    DeleteByPk,
    Select,
    Foreach,
    DeleteWhere,
    UpdateWhere,
    Raise,
};

// Whether a step of this kind names a table it reads or writes.
bool trigger_step_names_table(TriggerStepKind kind);

inline constexpr std::array<std::string_view, 9> kTriggerStepKindNames = {
    "set_new", "insert",       "update_by_pk", "delete_by_pk", "select",
    "foreach", "delete_where", "update_where", "raise"};

// One step; each kind uses the fields named beside them and leaves the others
// at their defaults.
struct TriggerStep {
    TriggerStepKind kind = TriggerStepKind::SetNew;
    // Insert, UpdateByPk, DeleteByPk, Select, DeleteWhere, UpdateWhere.
    std::string table;
    // Select (the rows it finds) and Foreach (the rows it iterates): a row
    // set's name, given its meaning by the trigger executor.
    std::string id;
    // SetNew, Insert, UpdateByPk, UpdateWhere.
    std::vector<TriggerCell> cells;
    // UpdateByPk, DeleteByPk: the primary key of the row.
    TriggerValue pk;
    // Select, DeleteWhere, UpdateWhere.
    std::vector<TriggerCondition> conditions;
    // Foreach: the nested program.
    std::vector<TriggerStep> steps;
    // Raise.
    TriggerRaiseAction action = TriggerRaiseAction::Abort;
    TriggerValue message;

    static TriggerStep set_new(std::vector<TriggerCell> cells);
    static TriggerStep insert(std::string table, std::vector<TriggerCell> cells);
    static TriggerStep update_by_pk(std::string table, TriggerValue pk, std::vector<TriggerCell> cells);
    static TriggerStep delete_by_pk(std::string table, TriggerValue pk);
    static TriggerStep select(std::string id, std::string table,
                              std::vector<TriggerCondition> conditions);
    static TriggerStep foreach(std::string id, std::vector<TriggerStep> steps);
    static TriggerStep delete_where(std::string table, std::vector<TriggerCondition> conditions);
    static TriggerStep update_where(std::string table, std::vector<TriggerCondition> conditions,
                                    std::vector<TriggerCell> cells);
    static TriggerStep raise(TriggerRaiseAction action, TriggerValue message);

    friend bool operator==(const TriggerStep&, const TriggerStep&) = default;
};

struct TriggerProgram {
    // In execution order.
    std::vector<TriggerStep> steps;

    friend bool operator==(const TriggerProgram&, const TriggerProgram&) = default;
};

}  // namespace rerazuder::core
