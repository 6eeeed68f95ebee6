#include "core/src/routines/stored_procedure_json.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/routines/json_nesting.h"
#include "core/src/routines/procedure_step_json.h"
#include "core/src/routines/procedure_value_json.h"
#include "core/src/routines/routine_json_helpers.h"
#include "core/src/schema/column_type_form.h"
#include "core/src/serialization/value_form.h"
#include "core/src/unicode_text.h"
#include "core/src/json_read_context.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {
platform::json::ReadResult<ProcedureMode> deserialize_procedure_mode(platform::json::Node node);
}  // namespace


namespace json = platform::json;
using json::ReadResult;

namespace {

void write_type(json::JsonWriter& out, const TypeId& type) { serialize_type_id(type, out); }

constexpr auto kParamForm = json::record_form<ProcedureParam>(
    {"struct ProcedureParam"}, &schema_json::read_fields, json::field("name", &ProcedureParam::name),
    json::field("ty", &ProcedureParam::ty, &deserialize_type_id, &write_type),
    json::field("nullable", &ProcedureParam::nullable),
    json::field("default", &ProcedureParam::default_value, json::optional_of(&deserialize_value))
        .or_default()
        .omitted_when_default());

void write_steps(json::JsonWriter& out, const std::vector<ProcedureStep>& steps) {
    out.begin_array();
    for (const ProcedureStep& step : steps) write_checked_procedure_step(out, step);
    out.end_array();
}

constexpr auto kBodyForm = json::record_form<ProcedureBody>(
    {"struct ProcedureBody"}, &schema_json::read_fields,
    json::field("steps", &ProcedureBody::steps, &deserialize_procedure_step_list, &write_steps),
    json::field("return_value", &ProcedureBody::return_value, &deserialize_procedure_value,
                &write_checked_procedure_value));

}  // namespace

constexpr const auto& record_form_of(const ProcedureParam*) { return kParamForm; }

constexpr const auto& record_form_of(const ProcedureBody*) { return kBodyForm; }

namespace {

void write_mode(json::JsonWriter& out, const ProcedureMode& mode) {
    out.string(kProcedureModeNames[static_cast<std::size_t>(mode)]);
}

// The members name to body are the definition a procedure's checksum
// digests; the stored form follows them with the bookkeeping.
constexpr auto kNameField = json::field("name", &StoredProcedure::name);
constexpr auto kVersionField = json::field("version", &StoredProcedure::version);
constexpr auto kModeField = json::field("mode", &StoredProcedure::mode, &deserialize_procedure_mode, &write_mode);
constexpr auto kParamsField = json::field("params", &StoredProcedure::params);
constexpr auto kBodyField = json::field("body", &StoredProcedure::body);

constexpr auto kDefinitionForm = json::record_form<StoredProcedure>(
    {"struct StoredProcedure"}, nullptr, kNameField, kVersionField, kModeField, kParamsField, kBodyField);

constexpr auto kProcedureForm = json::record_form<StoredProcedure>(
    {"struct StoredProcedure"}, &schema_json::read_fields, kNameField, kVersionField, kModeField, kParamsField,
    kBodyField, json::field("checksum", &StoredProcedure::checksum),
    json::field("created_epoch", &StoredProcedure::created_epoch),
    json::field("updated_epoch", &StoredProcedure::updated_epoch));

ReadResult<StoredProcedure> read_procedure(json::Node node) { return kProcedureForm.read(node); }

void measure_param(json::WrittenDepth& depth, const ProcedureParam& param, std::size_t above) {
    depth.text(param.name);
    if (!depth.open(above + 1)) return;
    std::string type;
    json::JsonWriter writer(type);
    serialize_type_id(param.ty, writer);
    measure_written(depth, type, above + 1);
    if (param.default_value) measure_literal(depth, *param.default_value, above + 1);
}

ReadResult<ProcedureMode> deserialize_procedure_mode(json::Node node) {
    auto index = schema_json::read_unit(node, kProcedureModeNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<ProcedureMode>(*index);
}

}  // namespace

ReadResult<ProcedureParam> deserialize_procedure_param(json::Node node) { return kParamForm.read(node); }

ReadResult<ProcedureBody> deserialize_procedure_body(json::Node node) { return kBodyForm.read(node); }

ReadResult<StoredProcedure> deserialize_stored_procedure(json::Node node) {
    return read_within_nesting_limit(node, &read_procedure);
}

Result<void> check_stored_procedure_persistable(const StoredProcedure& procedure) {
    json::WrittenDepth depth;
    depth.text(procedure.name);
    depth.text(procedure.checksum);
    if (depth.open(1) && depth.open(2)) {  // params and body
        for (const ProcedureParam& param : procedure.params) measure_param(depth, param, 2);
        if (depth.open(3)) {  // steps
            for (const ProcedureStep& step : procedure.body.steps) measure_json_depth(depth, step, 3);
        }
        measure_json_depth(depth, procedure.body.return_value, 2);
    }
    return check_readable(depth, fmt::format("procedure '{}'", utf8_lossy(procedure.name)));
}

Result<void> serialize_stored_procedure(const StoredProcedure& procedure, json::JsonWriter& out) {
    if (auto check = check_stored_procedure_persistable(procedure); !check) return check;
    write_checked_stored_procedure(out, procedure);
    return {};
}

void write_checked_stored_procedure(json::JsonWriter& out, const StoredProcedure& procedure) {
    kProcedureForm.write(out, procedure);
}

Result<json::JsonValue> stored_procedure_to_json_value(const StoredProcedure& procedure) {
    return checked_tree_of(procedure, &serialize_stored_procedure);
}

void write_checked_procedure_definition(json::JsonWriter& out, const StoredProcedure& procedure) {
    kDefinitionForm.write(out, procedure);
}

}  // namespace rerazuder::core
