#include "core/src/routines/procedure_step_json.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/routines/procedure_value_json.h"
#include "core/src/routines/routine_json_helpers.h"
#include "core/src/json_read_context.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
using json::ReadResult;
using json::ReadStatus;

namespace {

// --- Forms ---

constexpr auto kCellForm = json::record_form<ProcedureCell>(
    {"struct ProcedureCell"}, &read_set_aside_fields, json::field("column_id", &ProcedureCell::column_id),
    json::field("value", &ProcedureCell::value, &deserialize_procedure_value_content,
                &write_checked_procedure_value));

ReadResult<ProcedureCell> read_cell(json::Node node) { return kCellForm.read(node); }
void write_cell(json::JsonWriter& out, const ProcedureCell& cell) { kCellForm.write(out, cell); }

ReadResult<std::vector<ProcedureCell>> read_cell_list(json::Node node) {
    return json::list_of(&read_cell)(node.as_buffered());
}

template <class T, class Write>
void write_list(json::JsonWriter& out, const std::vector<T>& items, Write write) {
    out.begin_array();
    for (const T& item : items) write(out, item);
    out.end_array();
}

void write_value_list(json::JsonWriter& out, const std::vector<ProcedureValue>& values) {
    write_list(out, values, &write_checked_procedure_value);
}

// A condition's members after its kind, by kind.
constexpr auto procedure_value_field(std::string_view key, ProcedureValue ProcedureCondition::*member) {
    return json::field(key, member, &deserialize_procedure_value_content, &write_checked_procedure_value);
}

using Condition = ProcedureCondition;
constexpr auto kColumnIdField = json::field("column_id", &Condition::column_id);
constexpr auto kValueField = procedure_value_field("value", &Condition::value);
constexpr auto kLoField = procedure_value_field("lo", &Condition::lo);
constexpr auto kHiField = procedure_value_field("hi", &Condition::hi);

constexpr auto kPkForm =
    json::record_form<Condition>({"struct variant ProcedureCondition::Pk"}, &read_set_aside_fields, kValueField);
constexpr auto kBitmapEqForm = json::record_form<Condition>({"struct variant ProcedureCondition::BitmapEq"},
                                                            &read_set_aside_fields, kColumnIdField, kValueField);
constexpr auto kBitmapInForm = json::record_form<Condition>(
    {"struct variant ProcedureCondition::BitmapIn"}, &read_set_aside_fields, kColumnIdField,
    json::field("values", &Condition::values, &deserialize_procedure_value_list_content, &write_value_list));
constexpr auto kRangeForm = json::record_form<Condition>(
    {"struct variant ProcedureCondition::Range"}, &read_set_aside_fields, kColumnIdField, kLoField, kHiField);
constexpr auto kRangeF64Form = json::record_form<Condition>(
    {"struct variant ProcedureCondition::RangeF64"}, &read_set_aside_fields, kColumnIdField, kLoField,
    json::field("lo_inclusive", &Condition::lo_inclusive), kHiField,
    json::field("hi_inclusive", &Condition::hi_inclusive));
constexpr auto kIsNullForm = json::record_form<Condition>({"struct variant ProcedureCondition::IsNull"},
                                                          &read_set_aside_fields, kColumnIdField);
constexpr auto kIsNotNullForm = json::record_form<Condition>({"struct variant ProcedureCondition::IsNotNull"},
                                                             &read_set_aside_fields, kColumnIdField);
constexpr auto kFmContainsForm =
    json::record_form<Condition>({"struct variant ProcedureCondition::FmContains"}, &read_set_aside_fields,
                                 kColumnIdField, procedure_value_field("pattern", &Condition::pattern));

ReadResult<json::InternalVariant> read_set_aside_tag(json::Node node, std::string_view expected, json::NameList tags) {
    return schema_json::read_internal(node.as_buffered(), expected, tags);
}

constexpr auto kConditionForm = json::internal_variant_form(
    &Condition::kind, json::InternalTagging{"internally tagged enum ProcedureCondition", kProcedureConditionKindNames},
    &read_set_aside_tag, kPkForm, kBitmapEqForm, kBitmapInForm, kRangeForm, kRangeF64Form, kIsNullForm,
    kIsNotNullForm, kFmContainsForm);

ReadResult<ProcedureCondition> read_condition(json::Node node) { return kConditionForm.read(node); }

void write_condition(json::JsonWriter& out, const ProcedureCondition& condition) {
    kConditionForm.write(out, condition);
}

void write_cell_list(json::JsonWriter& out, const std::vector<ProcedureCell>& cells) {
    write_list(out, cells, &write_cell);
}

void write_optional_cell_list(json::JsonWriter& out, const std::optional<std::vector<ProcedureCell>>& cells) {
    if (cells) {
        write_cell_list(out, *cells);
    } else {
        out.null();
    }
}

void write_condition_list(json::JsonWriter& out, const std::vector<ProcedureCondition>& conditions) {
    write_list(out, conditions, &write_condition);
}

// A step's members after its kind, by kind.
using Step = ProcedureStep;
constexpr auto kIdField = json::field("id", &Step::id);
constexpr auto kTableField = json::field("table", &Step::table);
constexpr auto kCellsField = json::field("cells", &Step::cells, &read_cell_list, &write_cell_list);
constexpr auto kReturningField = json::field("returning", &Step::returning).or_default();

constexpr auto kNativeQueryForm = json::record_form<Step>(
    {"struct variant ProcedureStep::NativeQuery"}, &read_set_aside_fields, kIdField, kTableField,
    json::field("conditions", &Step::conditions, json::list_of(&read_condition), &write_condition_list)
        .or_default(),
    json::field("projection", &Step::projection, json::optional_of(json::list_of(&json::read_u16)))
        .or_default()
        .omitted_when_default(),
    json::field("limit", &Step::limit, json::optional_of(&json::read_usize))
        .or_default()
        .omitted_when_default());
constexpr auto kPutForm = json::record_form<Step>({"struct variant ProcedureStep::Put"}, &read_set_aside_fields,
                                                  kIdField, kTableField, kCellsField, kReturningField);
constexpr auto kUpsertForm = json::record_form<Step>(
    {"struct variant ProcedureStep::Upsert"}, &read_set_aside_fields, kIdField, kTableField, kCellsField,
    json::field("update_cells", &Step::update_cells, json::optional_of(&read_cell_list),
                &write_optional_cell_list)
        .or_default()
        .omitted_when_default(),
    kReturningField);
constexpr auto kDeleteByPkForm = json::record_form<Step>(
    {"struct variant ProcedureStep::DeleteByPk"}, &read_set_aside_fields, kIdField, kTableField,
    json::field("pk", &Step::pk, &deserialize_procedure_value_content, &write_checked_procedure_value));
constexpr auto kDeleteRowsForm = json::record_form<Step>(
    {"struct variant ProcedureStep::DeleteRows"}, &read_set_aside_fields, kIdField, kTableField,
    json::field("row_ids", &Step::row_ids, &deserialize_procedure_value_content,
                &write_checked_procedure_value));
constexpr auto kSqlQueryForm = json::record_form<Step>(
    {"struct variant ProcedureStep::SqlQuery"}, &read_set_aside_fields, kIdField, json::field("sql", &Step::sql),
    json::field("params", &Step::params, &deserialize_procedure_value_list_content, &write_value_list)
        .or_default());

constexpr auto kStepForm = json::internal_variant_form(
    &Step::kind, json::InternalTagging{"internally tagged enum ProcedureStep", kProcedureStepKindNames},
    &schema_json::read_internal, kNativeQueryForm, kPutForm, kUpsertForm, kDeleteByPkForm, kDeleteRowsForm,
    kSqlQueryForm);

ReadResult<ProcedureStep> read_step(json::Node node) { return kStepForm.read(node); }

ReadResult<std::vector<ProcedureStep>> read_step_list(json::Node node) {
    return json::list_of(&read_step)(node);
}

// --- Measuring ---

void measure_value_list(json::WrittenDepth& depth, const std::vector<ProcedureValue>& values, std::size_t above) {
    if (!depth.open(above + 1)) return;
    for (const ProcedureValue& value : values) measure_json_depth(depth, value, above + 1);
}

void measure_cells(json::WrittenDepth& depth, const std::vector<ProcedureCell>& cells, std::size_t above) {
    if (!depth.open(above + 1)) return;
    for (const ProcedureCell& cell : cells) {
        if (depth.open(above + 2)) measure_json_depth(depth, cell.value, above + 2);
    }
}

void measure_condition(json::WrittenDepth& depth, const ProcedureCondition& condition, std::size_t above) {
    if (!depth.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (condition.kind) {
        case ProcedureConditionKind::Pk:
        case ProcedureConditionKind::BitmapEq:
            measure_json_depth(depth, condition.value, level);
            break;
        case ProcedureConditionKind::BitmapIn:
            measure_value_list(depth, condition.values, level);
            break;
        case ProcedureConditionKind::Range:
        case ProcedureConditionKind::RangeF64:
            measure_json_depth(depth, condition.lo, level);
            measure_json_depth(depth, condition.hi, level);
            break;
        case ProcedureConditionKind::IsNull:
        case ProcedureConditionKind::IsNotNull: break;
        case ProcedureConditionKind::FmContains:
            measure_json_depth(depth, condition.pattern, level);
            break;
    }
}

}  // namespace

ReadResult<ProcedureStep> deserialize_procedure_step(json::Node node) {
    return read_within_nesting_limit(node, &read_step);
}

ReadResult<std::vector<ProcedureStep>> deserialize_procedure_step_list(json::Node node) {
    return read_within_nesting_limit(node, &read_step_list);
}

ReadResult<ProcedureCondition> deserialize_procedure_condition_content(json::Node node) {
    return read_within_nesting_limit(node, &read_condition);
}

ReadResult<std::vector<ProcedureCell>> deserialize_procedure_cell_list(json::Node node) {
    return read_within_nesting_limit(node, &read_cell_list);
}

void measure_json_depth(json::WrittenDepth& depth, const ProcedureStep& step, std::size_t above) {
    depth.text(step.id);
    depth.text(step.table);
    depth.text(step.sql);
    if (!depth.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (step.kind) {
        case ProcedureStepKind::NativeQuery:
            if (depth.open(level + 1)) {
                for (const ProcedureCondition& condition : step.conditions) {
                    measure_condition(depth, condition, level + 1);
                }
            }
            if (step.projection) depth.open(level + 1);
            break;
        case ProcedureStepKind::Put:
        case ProcedureStepKind::Upsert:
            measure_cells(depth, step.cells, level);
            if (step.update_cells) measure_cells(depth, *step.update_cells, level);
            break;
        case ProcedureStepKind::DeleteByPk:
            measure_json_depth(depth, step.pk, level);
            break;
        case ProcedureStepKind::DeleteRows:
            measure_json_depth(depth, step.row_ids, level);
            break;
        case ProcedureStepKind::SqlQuery:
            measure_value_list(depth, step.params, level);
            break;
    }
}

void write_checked_procedure_step(json::JsonWriter& out, const ProcedureStep& step) { kStepForm.write(out, step); }

}  // namespace rerazuder::core
