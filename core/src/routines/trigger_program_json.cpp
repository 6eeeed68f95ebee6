#include "core/src/routines/trigger_program_json.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/routines/operator_nodes.h"
#include "core/src/routines/routine_json_helpers.h"
#include "core/src/serialization/value_form.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
using json::JsonObject;
using json::JsonValue;
using json::ReadResult;
using json::ReadStatus;

namespace {

// The fields of each step kind, in the order they are written and read.
enum class StepField : uint8_t { Cells, Table, Pk, Id, Conditions, Steps, Action, Message };

std::span<const StepField> step_fields(TriggerStepKind kind) {
    using F = StepField;
    static constexpr F set_new[] = {F::Cells};
    static constexpr F insert[] = {F::Table, F::Cells};
    static constexpr F update_by_pk[] = {F::Table, F::Pk, F::Cells};
    static constexpr F delete_by_pk[] = {F::Table, F::Pk};
    static constexpr F select[] = {F::Id, F::Table, F::Conditions};
    static constexpr F foreach[] = {F::Id, F::Steps};
    static constexpr F delete_where[] = {F::Table, F::Conditions};
    static constexpr F update_where[] = {F::Table, F::Conditions, F::Cells};
    static constexpr F raise[] = {F::Action, F::Message};
    switch (kind) {
        case TriggerStepKind::SetNew: return set_new;
        case TriggerStepKind::Insert: return insert;
        case TriggerStepKind::UpdateByPk: return update_by_pk;
        case TriggerStepKind::DeleteByPk: return delete_by_pk;
        case TriggerStepKind::Select: return select;
        case TriggerStepKind::Foreach: return foreach;
        case TriggerStepKind::DeleteWhere: return delete_where;
        case TriggerStepKind::UpdateWhere: return update_where;
        case TriggerStepKind::Raise: return raise;
    }
    return {};
}

std::string_view step_field_key(StepField field) {
    switch (field) {
        case StepField::Cells: return "cells";
        case StepField::Table: return "table";
        case StepField::Pk: return "pk";
        case StepField::Id: return "id";
        case StepField::Conditions: return "conditions";
        case StepField::Steps: return "steps";
        case StepField::Action: return "action";
        case StepField::Message: return "message";
    }
    return {};
}

template <class Kind>
std::string_view kind_name(Kind kind, std::span<const std::string_view> names) {
    return names[static_cast<std::size_t>(kind)];
}

// --- Reading ---

ReadResult<std::vector<TriggerStep>> deserialize_trigger_step_list(const JsonValue& value);
ReadResult<TriggerCondition> parse_trigger_condition(const JsonValue& value);

ReadResult<std::string> read_string_field(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) return routine_text_failure(fmt::format("missing {}", key));
    const std::string* text = value->as_string();
    if (text == nullptr) return routine_text_failure(fmt::format("expected string for {}", key));
    return *text;
}

ReadResult<uint16_t> read_column_id_field(const JsonObject& object) {
    constexpr std::string_view key = "column_id";
    const JsonValue* value = object.find(key);
    if (value == nullptr) return routine_text_failure(fmt::format("missing {}", key));
    const json::JsonNumber* number = value->as_number();
    if (number == nullptr || number->kind() != json::JsonNumber::Kind::unsigned_int ||
        number->unsigned_value() > 0xFFFF) {
        return routine_text_failure(fmt::format("expected u16 for {}", key));
    }
    return static_cast<uint16_t>(number->unsigned_value());
}

constexpr auto kCellForm = json::record_form<TriggerCell>(
    {"struct TriggerCell"}, &json::read_record, json::field("column_id", &TriggerCell::column_id),
    json::field("value", &TriggerCell::value, &deserialize_trigger_value, &write_checked_trigger_value));

ReadResult<TriggerCell> read_trigger_cell(json::Node node) { return kCellForm.read(node); }

// The list `value` under `key`, each item by `read_item`; "expected array
// for {key}" when it is no list.
template <class T, class R>
ReadResult<std::vector<T>> read_list_value(const JsonValue& value, std::string_view key, R read_item) {
    const json::JsonArray* items = value.as_array();
    if (items == nullptr) return routine_text_failure(fmt::format("expected array for {}", key));
    std::vector<T> out;
    out.reserve(json::list_reserve_count<T>(items->size()));
    for (const JsonValue& item : *items) {
        auto read = read_item(item);
        if (!read) return json::Failure(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

ReadResult<std::vector<TriggerCell>> read_cells_field(const JsonObject& object) {
    const JsonValue* value = object.find("cells");
    if (value == nullptr) return routine_text_failure("missing cells");
    return read_list_value<TriggerCell>(*value, "cells", [](const JsonValue& item) { return read_trigger_cell(item); });
}

// A step's optional "conditions": absent is none.
ReadResult<std::vector<TriggerCondition>> parse_trigger_conditions(const JsonObject& step) {
    const JsonValue* value = step.find("conditions");
    if (value == nullptr) return std::vector<TriggerCondition>{};
    return read_list_value<TriggerCondition>(*value, "conditions", &parse_trigger_condition);
}

ReadResult<TriggerRaiseAction> read_action_field(const JsonObject& object) {
    const JsonValue* value = object.find("action");
    if (value == nullptr) return routine_text_failure("missing action");
    auto index = json::read_unit_variant(*value, kTriggerRaiseActionNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<TriggerRaiseAction>(*index);
}

template <class T>
ReadStatus take(T& target, ReadResult<T> read) {
    if (!read) return json::Failure(std::move(read.error()));
    target = std::move(*read);
    return {};
}

ReadStatus read_step_field(StepField field, const JsonObject& object, TriggerStep& step) {
    switch (field) {
        case StepField::Cells: return take(step.cells, read_cells_field(object));
        case StepField::Table: return take(step.table, read_string_field(object, "table"));
        case StepField::Pk: return take(step.pk, read_trigger_value_key(object, "pk"));
        case StepField::Id: return take(step.id, read_string_field(object, "id"));
        case StepField::Conditions: return take(step.conditions, parse_trigger_conditions(object));
        case StepField::Steps: {
            const JsonValue* value = object.find("steps");
            if (value == nullptr) return routine_text_failure("missing steps");
            return take(step.steps, deserialize_trigger_step_list(*value));
        }
        case StepField::Action: return take(step.action, read_action_field(object));
        case StepField::Message: return take(step.message, read_trigger_value_key(object, "message"));
    }
    return {};
}

ReadResult<TriggerStep> parse_trigger_step(const JsonValue& value) {
    auto kind = read_plain_kind(value, kTriggerStepKindNames, "TriggerStep");
    if (!kind) return json::Failure(std::move(kind.error()));
    const auto [object, index] = *kind;
    TriggerStep step;
    step.kind = static_cast<TriggerStepKind>(index);
    for (StepField field : step_fields(step.kind)) {
        if (auto read = read_step_field(field, *object, step); !read) {
            return json::Failure(std::move(read.error()));
        }
    }
    return step;
}

ReadResult<std::vector<TriggerStep>> deserialize_trigger_step_list(const JsonValue& value) {
    return read_list_value<TriggerStep>(value, "steps", &parse_trigger_step);
}

ReadResult<TriggerCondition> parse_sub_condition(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) return routine_text_failure(fmt::format("missing {}", key));
    return parse_trigger_condition(*value);
}

ReadResult<TriggerCondition> parse_trigger_condition(const JsonValue& value) {
    auto kind_read = read_plain_kind(value, kTriggerConditionKindNames, "TriggerCondition");
    if (!kind_read) return json::Failure(std::move(kind_read.error()));
    const auto [object, index] = *kind_read;
    const auto kind = static_cast<TriggerConditionKind>(index);
    switch (kind) {
        case TriggerConditionKind::Pk: {
            auto operand = read_trigger_value_key(*object, "value");
            if (!operand) return json::Failure(std::move(operand.error()));
            return TriggerCondition::pk(std::move(*operand));
        }
        case TriggerConditionKind::IsNull:
        case TriggerConditionKind::IsNotNull: {
            auto column = read_column_id_field(*object);
            if (!column) return json::Failure(std::move(column.error()));
            return kind == TriggerConditionKind::IsNull ? TriggerCondition::is_null(*column)
                                                        : TriggerCondition::is_not_null(*column);
        }
        case TriggerConditionKind::And:
        case TriggerConditionKind::Or:
        case TriggerConditionKind::Not:
            return read_operator_node<TriggerCondition>(*object, kind, &parse_sub_condition);
        default: {
            auto column = read_column_id_field(*object);
            if (!column) return json::Failure(std::move(column.error()));
            auto operand = read_trigger_value_key(*object, "value");
            if (!operand) return json::Failure(std::move(operand.error()));
            return TriggerCondition::compare(kind, *column, std::move(*operand));
        }
    }
}

ReadResult<TriggerProgram> read_program(const JsonValue& value) {
    const JsonObject* object = value.as_object();
    if (object == nullptr) return routine_text_failure("expected object");
    TriggerProgram program;
    if (const JsonValue* steps = object->find("steps")) {
        auto list = deserialize_trigger_step_list(*steps);
        if (!list) return json::Failure(std::move(list.error()));
        program.steps = std::move(*list);
    }
    return program;
}

// --- Writing ---

void write_cell(json::JsonWriter& out, const TriggerCell& cell) { kCellForm.write(out, cell); }

template <class T, class Write>
void write_list(json::JsonWriter& out, const std::vector<T>& items, Write write) {
    out.begin_array();
    for (const T& item : items) write(out, item);
    out.end_array();
}

void write_condition(json::JsonWriter& out, const TriggerCondition& condition) {
    out.begin_object();
    out.key("kind");
    out.string(kind_name(condition.kind, kTriggerConditionKindNames));
    switch (condition.kind) {
        case TriggerConditionKind::Pk:
            out.key("value");
            write_checked_trigger_value(out, condition.value);
            break;
        case TriggerConditionKind::IsNull:
        case TriggerConditionKind::IsNotNull:
            out.key("column_id");
            out.number(condition.column_id);
            break;
        case TriggerConditionKind::And:
        case TriggerConditionKind::Or:
        case TriggerConditionKind::Not: write_operator_node(out, condition, &write_condition); break;
        default:
            out.key("column_id");
            out.number(condition.column_id);
            out.key("value");
            write_checked_trigger_value(out, condition.value);
            break;
    }
    out.end_object();
}

void write_step(json::JsonWriter& out, const TriggerStep& step) {
    out.begin_object();
    out.key("kind");
    out.string(kind_name(step.kind, kTriggerStepKindNames));
    for (StepField field : step_fields(step.kind)) {
        out.key(step_field_key(field));
        switch (field) {
            case StepField::Cells: write_list(out, step.cells, &write_cell); break;
            case StepField::Table: out.string(step.table); break;
            case StepField::Pk: write_checked_trigger_value(out, step.pk); break;
            case StepField::Id: out.string(step.id); break;
            case StepField::Conditions: write_list(out, step.conditions, &write_condition); break;
            case StepField::Steps: write_list(out, step.steps, &write_step); break;
            case StepField::Action: out.string(kind_name(step.action, kTriggerRaiseActionNames)); break;
            case StepField::Message: write_checked_trigger_value(out, step.message); break;
        }
    }
    out.end_object();
}

// --- Measuring ---

void measure_cell(json::WrittenDepth& depth, const TriggerCell& cell, std::size_t above) {
    if (!depth.open(above + 1)) return;
    measure_json_depth(depth, cell.value, above + 1);
}

void measure_condition(json::WrittenDepth& depth, const TriggerCondition& condition, std::size_t above) {
    if (!depth.open(above + 1)) return;
    switch (condition.kind) {
        case TriggerConditionKind::IsNull:
        case TriggerConditionKind::IsNotNull: break;
        case TriggerConditionKind::And:
        case TriggerConditionKind::Or:
        case TriggerConditionKind::Not:
            for (const TriggerCondition& operand : condition.operands) {
                measure_condition(depth, operand, above + 1);
            }
            break;
        default: measure_json_depth(depth, condition.value, above + 1); break;
    }
}

template <class T, class Measure>
void measure_list(json::WrittenDepth& depth, const std::vector<T>& items, std::size_t above,
                  Measure measure) {
    if (!depth.open(above + 1)) return;
    for (const T& item : items) measure(depth, item, above + 1);
}

void measure_step(json::WrittenDepth& depth, const TriggerStep& step, std::size_t above) {
    if (!depth.open(above + 1)) return;
    const std::size_t level = above + 1;
    for (StepField field : step_fields(step.kind)) {
        switch (field) {
            case StepField::Cells: measure_list(depth, step.cells, level, &measure_cell); break;
            case StepField::Pk: measure_json_depth(depth, step.pk, level); break;
            case StepField::Conditions:
                measure_list(depth, step.conditions, level, &measure_condition);
                break;
            case StepField::Steps: measure_list(depth, step.steps, level, &measure_step); break;
            case StepField::Message: measure_json_depth(depth, step.message, level); break;
            case StepField::Table: depth.text(step.table); break;
            case StepField::Id: depth.text(step.id); break;
            case StepField::Action: break;
        }
    }
}

}  // namespace

constexpr json::AdjacentTagging kValueTagging{{"adjacently tagged enum TriggerValue"}, kTriggerValueKindNames};

ReadResult<TriggerValue> deserialize_trigger_value(json::Node node) {
    auto variant = kValueTagging.read(node);
    if (!variant) return json::Failure(std::move(variant.error()));
    const json::Node content = *variant->content;
    const auto kind = static_cast<TriggerValueKind>(variant->index);
    if (kind == TriggerValueKind::Literal) {
        auto literal = content.buffered() ? deserialize_value_content(content) : deserialize_value(content);
        if (!literal) return json::Failure(std::move(literal.error()));
        return TriggerValue::literal_of(std::move(*literal));
    }
    auto column = json::read_u16(content);
    if (!column) return json::Failure(std::move(column.error()));
    TriggerValue out;
    out.kind = kind;
    out.column_id = *column;
    return out;
}

ReadResult<TriggerValue> read_trigger_value_key(const JsonObject& object, std::string_view key) {
    const JsonValue* value = object.find(key);
    if (value == nullptr) return routine_text_failure(fmt::format("missing {}", key));
    return deserialize_trigger_value(*value);
}

ReadResult<TriggerProgram> deserialize_trigger_steps(const JsonValue& value) {
    if (auto nesting = check_tree_nesting(value); !nesting) {
        return json::Failure(std::move(nesting.error()));
    }
    return read_program(value);
}

void measure_json_depth(json::WrittenDepth& depth, const TriggerValue& value, std::size_t above) {
    if (!depth.open(above + 1)) return;
    if (value.kind == TriggerValueKind::Literal) measure_literal(depth, value.literal, above + 1);
}

void measure_json_depth(json::WrittenDepth& depth, const TriggerProgram& program, std::size_t above) {
    if (!depth.open(above + 1)) return;
    measure_list(depth, program.steps, above + 1, &measure_step);
}

void write_checked_trigger_value(json::JsonWriter& out, const TriggerValue& value) {
    kValueTagging.write(out, static_cast<std::size_t>(value.kind), [&](json::JsonWriter& content) {
        if (value.kind == TriggerValueKind::Literal) {
            value.literal.write_json(content);
        } else {
            content.number(value.column_id);
        }
    });
}

void write_checked_trigger_program(json::JsonWriter& out, const TriggerProgram& program) {
    out.begin_object();
    out.key("steps");
    write_list(out, program.steps, &write_step);
    out.end_object();
}

Result<void> write_trigger_program_json(const TriggerProgram& program, std::string& out) {
    json::WrittenDepth depth;
    measure_json_depth(depth, program, 0);
    if (auto check = check_readable(depth, "trigger program"); !check) return check;
    json::JsonWriter writer(out);
    write_checked_trigger_program(writer, program);
    return {};
}

Result<JsonValue> trigger_program_to_json_value(const TriggerProgram& program) {
    std::string text;
    RZ_TRY_VOID(write_trigger_program_json(program, text));
    return checked_text_to_tree(text);
}

}  // namespace rerazuder::core
