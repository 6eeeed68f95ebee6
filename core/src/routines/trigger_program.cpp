#include "core/src/routines/trigger_program.h"

#include <utility>

#include "core/src/routines/operator_nodes.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

TriggerValue TriggerValue::literal_of(Value value) {
    TriggerValue out;
    out.literal = std::move(value);
    return out;
}

namespace {

TriggerValue column_value(TriggerValueKind kind, uint16_t column_id) {
    TriggerValue out;
    out.kind = kind;
    out.column_id = column_id;
    return out;
}

// The parts several kinds share: a column a condition tests, the table a
// step reads or writes, and the conditions that select its rows.
TriggerCondition column_condition(TriggerConditionKind kind, uint16_t column_id) {
    TriggerCondition out;
    out.kind = kind;
    out.column_id = column_id;
    return out;
}

TriggerStep table_step(TriggerStepKind kind, std::string table) {
    TriggerStep out;
    out.kind = kind;
    out.table = std::move(table);
    return out;
}

TriggerStep where_step(TriggerStepKind kind, std::string table, std::vector<TriggerCondition> conditions) {
    TriggerStep out = table_step(kind, std::move(table));
    out.conditions = std::move(conditions);
    return out;
}

}  // namespace

TriggerValue TriggerValue::new_column(uint16_t column_id) {
    return column_value(TriggerValueKind::NewColumn, column_id);
}
TriggerValue TriggerValue::old_column(uint16_t column_id) {
    return column_value(TriggerValueKind::OldColumn, column_id);
}
TriggerValue TriggerValue::selected_column(uint16_t column_id) {
    return column_value(TriggerValueKind::SelectedColumn, column_id);
}

bool trigger_step_names_table(TriggerStepKind kind) {
    switch (kind) {
        case TriggerStepKind::Insert:
        case TriggerStepKind::UpdateByPk:
        case TriggerStepKind::DeleteByPk:
        case TriggerStepKind::Select:
        case TriggerStepKind::DeleteWhere:
        case TriggerStepKind::UpdateWhere:
            return true;
        case TriggerStepKind::SetNew:
        case TriggerStepKind::Foreach:
        case TriggerStepKind::Raise:
            return false;
    }
    return false;
}

TriggerCondition TriggerCondition::pk(TriggerValue value) {
    TriggerCondition out;
    out.value = std::move(value);
    return out;
}

TriggerCondition TriggerCondition::compare(TriggerConditionKind kind, uint16_t column_id,
                                           TriggerValue value) {
    if (!is_comparison_kind(kind)) {
        platform::invariant_failed("trigger comparison built with a non-comparison kind");
    }
    TriggerCondition out = column_condition(kind, column_id);
    out.value = std::move(value);
    return out;
}

TriggerCondition TriggerCondition::is_null(uint16_t column_id) {
    return column_condition(TriggerConditionKind::IsNull, column_id);
}

TriggerCondition TriggerCondition::is_not_null(uint16_t column_id) {
    return column_condition(TriggerConditionKind::IsNotNull, column_id);
}

TriggerCondition TriggerCondition::junction(TriggerConditionKind kind, TriggerCondition left,
                                            TriggerCondition right) {
    return junction_node(kind, std::move(left), std::move(right),
                         "trigger junction built with a kind other than and/or");
}

TriggerCondition TriggerCondition::negate(TriggerCondition operand) { return negation_node(std::move(operand)); }

TriggerStep TriggerStep::set_new(std::vector<TriggerCell> cells) {
    TriggerStep out;
    out.cells = std::move(cells);
    return out;
}

TriggerStep TriggerStep::insert(std::string table, std::vector<TriggerCell> cells) {
    TriggerStep out = table_step(TriggerStepKind::Insert, std::move(table));
    out.cells = std::move(cells);
    return out;
}

TriggerStep TriggerStep::update_by_pk(std::string table, TriggerValue pk,
                                      std::vector<TriggerCell> cells) {
    TriggerStep out = delete_by_pk(std::move(table), std::move(pk));
    out.kind = TriggerStepKind::UpdateByPk;
    out.cells = std::move(cells);
    return out;
}

TriggerStep TriggerStep::delete_by_pk(std::string table, TriggerValue pk) {
    TriggerStep out = table_step(TriggerStepKind::DeleteByPk, std::move(table));
    out.pk = std::move(pk);
    return out;
}

TriggerStep TriggerStep::select(std::string id, std::string table,
                                std::vector<TriggerCondition> conditions) {
    TriggerStep out = where_step(TriggerStepKind::Select, std::move(table), std::move(conditions));
    out.id = std::move(id);
    return out;
}

TriggerStep TriggerStep::foreach(std::string id, std::vector<TriggerStep> steps) {
    TriggerStep out;
    out.kind = TriggerStepKind::Foreach;
    out.id = std::move(id);
    out.steps = std::move(steps);
    return out;
}

TriggerStep TriggerStep::delete_where(std::string table, std::vector<TriggerCondition> conditions) {
    return where_step(TriggerStepKind::DeleteWhere, std::move(table), std::move(conditions));
}

TriggerStep TriggerStep::update_where(std::string table, std::vector<TriggerCondition> conditions,
                                      std::vector<TriggerCell> cells) {
    TriggerStep out = where_step(TriggerStepKind::UpdateWhere, std::move(table), std::move(conditions));
    out.cells = std::move(cells);
    return out;
}

TriggerStep TriggerStep::raise(TriggerRaiseAction action, TriggerValue message) {
    TriggerStep out;
    out.kind = TriggerStepKind::Raise;
    out.action = action;
    out.message = std::move(message);
    return out;
}

}  // namespace rerazuder::core
