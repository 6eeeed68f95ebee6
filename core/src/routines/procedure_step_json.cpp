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

constexpr std::array<std::string_view, 8> kConditionVariantNames = {
    "Pk", "BitmapEq", "BitmapIn", "Range", "RangeF64", "IsNull", "IsNotNull", "FmContains"};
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

ReadResult<ProcedureCondition> read_condition(json::Node node) {
    auto variant = json::read_internal_variant(node.as_buffered(),
                                               "internally tagged enum ProcedureCondition",
                                               kProcedureConditionKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    ProcedureCondition condition;
    condition.kind = static_cast<ProcedureConditionKind>(variant->index);
    const std::string expected =
        fmt::format("struct variant ProcedureCondition::{}", kConditionVariantNames[variant->index]);
    const json::RecordShape shape{expected};
    const json::Node fields = variant->fields;
    auto column_id = json::required("column_id", condition.column_id);
    const auto value = &deserialize_procedure_value_content;
    ReadStatus status;
    switch (condition.kind) {
        case ProcedureConditionKind::Pk:
            status = json::read_record(fields, shape, {json::required("value", condition.value, value)});
            break;
        case ProcedureConditionKind::BitmapEq:
            status = json::read_record(fields, shape,
                                       {column_id, json::required("value", condition.value, value)});
            break;
        case ProcedureConditionKind::BitmapIn:
            status = json::read_record(
                fields, shape,
                {column_id, json::required("values", condition.values,
                                           &deserialize_procedure_value_list_content)});
            break;
        case ProcedureConditionKind::Range:
            status = json::read_record(fields, shape,
                                       {column_id, json::required("lo", condition.lo, value),
                                        json::required("hi", condition.hi, value)});
            break;
        case ProcedureConditionKind::RangeF64:
            status = json::read_record(fields, shape,
                                       {column_id, json::required("lo", condition.lo, value),
                                        json::required("lo_inclusive", condition.lo_inclusive),
                                        json::required("hi", condition.hi, value),
                                        json::required("hi_inclusive", condition.hi_inclusive)});
            break;
        case ProcedureConditionKind::IsNull:
        case ProcedureConditionKind::IsNotNull:
            status = json::read_record(fields, shape, {column_id});
            break;
        case ProcedureConditionKind::FmContains:
            status = json::read_record(fields, shape,
                                       {column_id, json::required("pattern", condition.pattern, value)});
            break;
    }
    if (!status) return json::Failure(std::move(status.error()));
    return condition;
}

ReadResult<ProcedureStep> read_step(json::Node node) {
    auto variant = json::read_internal_variant(node, "internally tagged enum ProcedureStep",
                                               kProcedureStepKindNames);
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
            status = json::read_record(fields, shape,
                                       {id, table, json::required("cells", step.cells, &read_cell_list),
                                        returning});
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

template <class T, class Write>
void write_list(json::JsonWriter& out, const std::vector<T>& items, Write write) {
    out.begin_array();
    for (const T& item : items) write(out, item);
    out.end_array();
}

void write_value_list(json::JsonWriter& out, const std::vector<ProcedureValue>& values) {
    write_list(out, values, &write_checked_procedure_value);
}

void write_cell(json::JsonWriter& out, const ProcedureCell& cell) { kCellForm.write(out, cell); }

void write_condition(json::JsonWriter& out, const ProcedureCondition& condition) {
    out.begin_object();
    out.key("kind");
    out.string(kProcedureConditionKindNames[static_cast<std::size_t>(condition.kind)]);
    auto value = [&](std::string_view key, const ProcedureValue& v) {
        out.key(key);
        write_checked_procedure_value(out, v);
    };
    if (condition.kind != ProcedureConditionKind::Pk) {
        out.key("column_id");
        out.number(condition.column_id);
    }
    switch (condition.kind) {
        case ProcedureConditionKind::Pk:
        case ProcedureConditionKind::BitmapEq: value("value", condition.value); break;
        case ProcedureConditionKind::BitmapIn:
            out.key("values");
            write_value_list(out, condition.values);
            break;
        case ProcedureConditionKind::Range:
            value("lo", condition.lo);
            value("hi", condition.hi);
            break;
        case ProcedureConditionKind::RangeF64:
            value("lo", condition.lo);
            out.key("lo_inclusive");
            out.boolean(condition.lo_inclusive);
            value("hi", condition.hi);
            out.key("hi_inclusive");
            out.boolean(condition.hi_inclusive);
            break;
        case ProcedureConditionKind::IsNull:
        case ProcedureConditionKind::IsNotNull: break;
        case ProcedureConditionKind::FmContains: value("pattern", condition.pattern); break;
    }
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

void measure_condition(const ProcedureCondition& condition, JsonFootprint& footprint,
                       std::size_t above) {
    if (!footprint.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (condition.kind) {
        case ProcedureConditionKind::Pk:
        case ProcedureConditionKind::BitmapEq: measure_json(condition.value, footprint, level); break;
        case ProcedureConditionKind::BitmapIn: measure_value_list(condition.values, footprint, level); break;
        case ProcedureConditionKind::Range:
        case ProcedureConditionKind::RangeF64:
            measure_json(condition.lo, footprint, level);
            measure_json(condition.hi, footprint, level);
            break;
        case ProcedureConditionKind::IsNull:
        case ProcedureConditionKind::IsNotNull: break;
        case ProcedureConditionKind::FmContains: measure_json(condition.pattern, footprint, level); break;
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
        case ProcedureStepKind::DeleteByPk: measure_json(step.pk, footprint, level); break;
        case ProcedureStepKind::DeleteRows: measure_json(step.row_ids, footprint, level); break;
        case ProcedureStepKind::SqlQuery: measure_value_list(step.params, footprint, level); break;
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
