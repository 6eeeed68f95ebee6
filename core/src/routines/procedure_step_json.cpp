#include "core/src/routines/procedure_step_json.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/routines/procedure_value_json.h"
#include "platform/src/json/record_description.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
using json::ReadResult;
using json::ReadStatus;

namespace {

constexpr std::array<std::string_view, 6> kStepVariantNames = {
    "NativeQuery", "Put", "Upsert", "DeleteByPk", "DeleteRows", "SqlQuery"};

// --- Reading ---

constexpr auto kCellForm = json::record_form<ProcedureCell>(
    {"struct ProcedureCell"}, &json::read_record, json::field("column_id", &ProcedureCell::column_id),
    json::field("value", &ProcedureCell::value, &deserialize_procedure_value_content,
                &write_checked_procedure_value));

ReadResult<ProcedureCell> read_cell(json::Node node) { return kCellForm.read(node); }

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
    json::record_form<Condition>({"struct variant ProcedureCondition::Pk"}, &json::read_record, kValueField);
constexpr auto kBitmapEqForm = json::record_form<Condition>({"struct variant ProcedureCondition::BitmapEq"},
                                                            &json::read_record, kColumnIdField, kValueField);
constexpr auto kBitmapInForm = json::record_form<Condition>(
    {"struct variant ProcedureCondition::BitmapIn"}, &json::read_record, kColumnIdField,
    json::field("values", &Condition::values, &deserialize_procedure_value_list_content, &write_value_list));
constexpr auto kRangeForm = json::record_form<Condition>(
    {"struct variant ProcedureCondition::Range"}, &json::read_record, kColumnIdField, kLoField, kHiField);
constexpr auto kRangeF64Form = json::record_form<Condition>(
    {"struct variant ProcedureCondition::RangeF64"}, &json::read_record, kColumnIdField, kLoField,
    json::field("lo_inclusive", &Condition::lo_inclusive), kHiField,
    json::field("hi_inclusive", &Condition::hi_inclusive));
constexpr auto kIsNullForm = json::record_form<Condition>({"struct variant ProcedureCondition::IsNull"},
                                                          &json::read_record, kColumnIdField);
constexpr auto kIsNotNullForm = json::record_form<Condition>({"struct variant ProcedureCondition::IsNotNull"},
                                                             &json::read_record, kColumnIdField);
constexpr auto kFmContainsForm =
    json::record_form<Condition>({"struct variant ProcedureCondition::FmContains"}, &json::read_record,
                                 kColumnIdField, procedure_value_field("pattern", &Condition::pattern));

// Calls visit with the form of the members of a condition of `kind`.
template <class Visit>
auto with_condition_form(ProcedureConditionKind kind, Visit visit) {
    switch (kind) {
        case ProcedureConditionKind::Pk:
            return visit(kPkForm);
        case ProcedureConditionKind::BitmapEq:
            return visit(kBitmapEqForm);
        case ProcedureConditionKind::BitmapIn:
            return visit(kBitmapInForm);
        case ProcedureConditionKind::Range:
            return visit(kRangeForm);
        case ProcedureConditionKind::RangeF64:
            return visit(kRangeF64Form);
        case ProcedureConditionKind::IsNull:
            return visit(kIsNullForm);
        case ProcedureConditionKind::IsNotNull:
            return visit(kIsNotNullForm);
        case ProcedureConditionKind::FmContains:
            break;
    }
    return visit(kFmContainsForm);
}

ReadResult<ProcedureCondition> read_condition(json::Node node) {
    auto variant = json::read_internal_variant(
        node.as_buffered(), "internally tagged enum ProcedureCondition", kProcedureConditionKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    ProcedureCondition condition;
    condition.kind = static_cast<ProcedureConditionKind>(variant->index);
    const ReadStatus status = with_condition_form(
        condition.kind, [&](const auto& form) { return form.read_into(variant->fields, condition); });
    if (!status) return json::Failure(std::move(status.error()));
    return condition;
}

ReadResult<ProcedureStep> read_step(json::Node node) {
    auto variant =
        json::read_internal_variant(node, "internally tagged enum ProcedureStep", kProcedureStepKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    ProcedureStep step;
    step.kind = static_cast<ProcedureStepKind>(variant->index);
    const std::string expected =
        fmt::format("struct variant ProcedureStep::{}", kStepVariantNames[variant->index]);
    const json::RecordShape shape{expected};
    const json::Node fields = variant->fields;
    auto id = json::required("id", step.id);
    auto table = json::required("table", step.table);
    auto returning = json::with_default("returning", step.returning);
    ReadStatus status;
    switch (step.kind) {
        case ProcedureStepKind::NativeQuery:
            status = json::read_record(
                fields, shape,
                {id, table, json::with_default("conditions", step.conditions, json::list_of(&read_condition)),
                 json::with_default("projection", step.projection,
                                    json::optional_of(json::list_of(&json::read_u16))),
                 json::with_default("limit", step.limit, json::optional_of(&json::read_u64))});
            break;
        case ProcedureStepKind::Put:
            status = json::read_record(
                fields, shape, {id, table, json::required("cells", step.cells, &read_cell_list), returning});
            break;
        case ProcedureStepKind::Upsert:
            status = json::read_record(
                fields, shape,
                {id, table, json::required("cells", step.cells, &read_cell_list),
                 json::with_default("update_cells", step.update_cells, json::optional_of(&read_cell_list)),
                 returning});
            break;
        case ProcedureStepKind::DeleteByPk:
            status = json::read_record(
                fields, shape,
                {id, table, json::required("pk", step.pk, &deserialize_procedure_value_content)});
            break;
        case ProcedureStepKind::DeleteRows:
            status = json::read_record(
                fields, shape,
                {id, table, json::required("row_ids", step.row_ids, &deserialize_procedure_value_content)});
            break;
        case ProcedureStepKind::SqlQuery:
            status = json::read_record(
                fields, shape,
                {id, json::required("sql", step.sql),
                 json::with_default("params", step.params, &deserialize_procedure_value_list_content)});
            break;
    }
    if (!status) return json::Failure(std::move(status.error()));
    return step;
}

ReadResult<std::vector<ProcedureStep>> read_step_list(json::Node node) {
    return json::list_of(&read_step)(node);
}

// --- Writing ---

void write_cell(json::JsonWriter& out, const ProcedureCell& cell) { kCellForm.write(out, cell); }

void write_condition(json::JsonWriter& out, const ProcedureCondition& condition) {
    out.begin_object();
    out.key("kind");
    out.string(kProcedureConditionKindNames[static_cast<std::size_t>(condition.kind)]);
    with_condition_form(condition.kind, [&](const auto& form) { form.write_fields(out, condition); });
    out.end_object();
}

// --- Measuring ---

void measure_value_list(const std::vector<ProcedureValue>& values, JsonFootprint& footprint,
                        std::size_t above) {
    if (!footprint.open(above + 1)) return;
    for (const ProcedureValue& value : values) measure_json(value, footprint, above + 1);
}

void measure_cells(const std::vector<ProcedureCell>& cells, JsonFootprint& footprint, std::size_t above) {
    if (!footprint.open(above + 1)) return;
    for (const ProcedureCell& cell : cells) {
        if (footprint.open(above + 2)) measure_json(cell.value, footprint, above + 2);
    }
}

void measure_condition(const ProcedureCondition& condition, JsonFootprint& footprint, std::size_t above) {
    if (!footprint.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (condition.kind) {
        case ProcedureConditionKind::Pk:
        case ProcedureConditionKind::BitmapEq:
            measure_json(condition.value, footprint, level);
            break;
        case ProcedureConditionKind::BitmapIn:
            measure_value_list(condition.values, footprint, level);
            break;
        case ProcedureConditionKind::Range:
        case ProcedureConditionKind::RangeF64:
            measure_json(condition.lo, footprint, level);
            measure_json(condition.hi, footprint, level);
            break;
        case ProcedureConditionKind::IsNull:
        case ProcedureConditionKind::IsNotNull:
            break;
        case ProcedureConditionKind::FmContains:
            measure_json(condition.pattern, footprint, level);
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

void measure_json(const ProcedureStep& step, JsonFootprint& footprint, std::size_t above) {
    footprint.string(step.id);
    footprint.string(step.table);
    footprint.string(step.sql);
    if (!footprint.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (step.kind) {
        case ProcedureStepKind::NativeQuery:
            if (footprint.open(level + 1)) {
                for (const ProcedureCondition& condition : step.conditions) {
                    measure_condition(condition, footprint, level + 1);
                }
            }
            if (step.projection) footprint.open(level + 1);
            break;
        case ProcedureStepKind::Put:
        case ProcedureStepKind::Upsert:
            measure_cells(step.cells, footprint, level);
            if (step.update_cells) measure_cells(*step.update_cells, footprint, level);
            break;
        case ProcedureStepKind::DeleteByPk:
            measure_json(step.pk, footprint, level);
            break;
        case ProcedureStepKind::DeleteRows:
            measure_json(step.row_ids, footprint, level);
            break;
        case ProcedureStepKind::SqlQuery:
            measure_value_list(step.params, footprint, level);
            break;
    }
}

void write_checked_procedure_step(json::JsonWriter& out, const ProcedureStep& step) {
    out.begin_object();
    out.key("kind");
    out.string(kProcedureStepKindNames[static_cast<std::size_t>(step.kind)]);
    out.key("id");
    out.string(step.id);
    if (step.kind != ProcedureStepKind::SqlQuery) {
        out.key("table");
        out.string(step.table);
    }
    switch (step.kind) {
        case ProcedureStepKind::NativeQuery:
            out.key("conditions");
            write_list(out, step.conditions, &write_condition);
            if (step.projection) {
                out.key("projection");
                out.begin_array();
                for (uint16_t column : *step.projection) out.number(column);
                out.end_array();
            }
            if (step.limit) {
                out.key("limit");
                out.number(*step.limit);
            }
            break;
        case ProcedureStepKind::Put:
        case ProcedureStepKind::Upsert:
            out.key("cells");
            write_list(out, step.cells, &write_cell);
            if (step.kind == ProcedureStepKind::Upsert && step.update_cells) {
                out.key("update_cells");
                write_list(out, *step.update_cells, &write_cell);
            }
            out.key("returning");
            out.boolean(step.returning);
            break;
        case ProcedureStepKind::DeleteByPk:
            out.key("pk");
            write_checked_procedure_value(out, step.pk);
            break;
        case ProcedureStepKind::DeleteRows:
            out.key("row_ids");
            write_checked_procedure_value(out, step.row_ids);
            break;
        case ProcedureStepKind::SqlQuery:
            out.key("sql");
            out.string(step.sql);
            out.key("params");
            write_value_list(out, step.params);
            break;
    }
    out.end_object();
}

}  // namespace rerazuder::core
