#include "core/src/routines/stored_procedure_json.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/routines/json_nesting.h"
#include "core/src/routines/routine_json_helpers.h"
#include "core/src/routines/procedure_step_json.h"
#include "core/src/routines/procedure_value_json.h"
#include "core/src/serialization/column_type_form.h"
#include "core/src/serialization/value_form.h"
#include "core/src/unicode_escape.h"
#include "platform/src/json/record_description.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
using json::ReadResult;

namespace {

void write_type(json::JsonWriter& out, const TypeId& type) { serialize_type_id(type, out); }

constexpr auto kParamForm = json::record_form<ProcedureParam>(
    {"struct ProcedureParam"}, &json::read_record, json::field("name", &ProcedureParam::name),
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
    {"struct ProcedureBody"}, &json::read_record,
    json::field("steps", &ProcedureBody::steps, &deserialize_procedure_step_list, &write_steps),
    json::field("return_value", &ProcedureBody::return_value, &deserialize_procedure_value,
                &write_checked_procedure_value));

}  // namespace

constexpr const auto& record_form_of(const ProcedureParam*) { return kParamForm; }

namespace {

ReadResult<StoredProcedure> read_procedure(json::Node node) {
    StoredProcedure procedure;
    auto status = json::read_record(
        node, {"struct StoredProcedure"},
        {json::required("name", procedure.name),
         json::required("version", procedure.version),
         json::required("mode", procedure.mode, &deserialize_procedure_mode),
         json::required("params", procedure.params, json::list_of(&deserialize_procedure_param)),
         json::required("body", procedure.body, &deserialize_procedure_body),
         json::required("checksum", procedure.checksum),
         json::required("created_epoch", procedure.created_epoch),
         json::required("updated_epoch", procedure.updated_epoch)});
    if (!status) return json::Failure(std::move(status.error()));
    return procedure;
}

// The members name to body of an open object.
void write_definition_members(json::JsonWriter& out, const StoredProcedure& procedure) {
    out.key("name");
    out.string(procedure.name);
    out.key("version");
    out.number(procedure.version);
    out.key("mode");
    out.string(kProcedureModeNames[static_cast<std::size_t>(procedure.mode)]);
    out.key("params");
    out.begin_array();
    for (const ProcedureParam& param : procedure.params) kParamForm.write(out, param);
    out.end_array();
    out.key("body");
    kBodyForm.write(out, procedure.body);
}

void measure_param(const ProcedureParam& param, JsonFootprint& footprint, std::size_t above) {
    footprint.string(param.name);
    if (!footprint.open(above + 1)) return;
    std::string type;
    json::JsonWriter writer(type);
    serialize_type_id(param.ty, writer);
    footprint.text(type, above + 1);
    if (param.default_value) footprint.literal(*param.default_value, above + 1);
}

}  // namespace

ReadResult<ProcedureMode> deserialize_procedure_mode(json::Node node) {
    auto index = json::read_unit_variant(node, kProcedureModeNames);
    if (!index) return json::Failure(std::move(index.error()));
    return static_cast<ProcedureMode>(*index);
}

ReadResult<ProcedureParam> deserialize_procedure_param(json::Node node) { return kParamForm.read(node); }

ReadResult<ProcedureBody> deserialize_procedure_body(json::Node node) { return kBodyForm.read(node); }

ReadResult<StoredProcedure> deserialize_stored_procedure(json::Node node) {
    return read_within_nesting_limit(node, &read_procedure);
}

Result<void> check_stored_procedure_persistable(const StoredProcedure& procedure) {
    JsonFootprint footprint;
    footprint.string(procedure.name);
    footprint.string(procedure.checksum);
    if (footprint.open(1) && footprint.open(2)) {  // params and body
        for (const ProcedureParam& param : procedure.params) measure_param(param, footprint, 2);
        if (footprint.open(3)) {  // steps
            for (const ProcedureStep& step : procedure.body.steps) measure_json(step, footprint, 3);
        }
        measure_json(procedure.body.return_value, footprint, 2);
    }
    return footprint.check(fmt::format("procedure '{}'", utf8_lossy(procedure.name)));
}

Result<void> serialize_stored_procedure(const StoredProcedure& procedure, json::JsonWriter& out) {
    if (auto check = check_stored_procedure_persistable(procedure); !check) return check;
    out.begin_object();
    write_definition_members(out, procedure);
    out.key("checksum");
    out.string(procedure.checksum);
    out.key("created_epoch");
    out.number(procedure.created_epoch);
    out.key("updated_epoch");
    out.number(procedure.updated_epoch);
    out.end_object();
    return {};
}

Result<json::JsonValue> stored_procedure_to_json_value(const StoredProcedure& procedure) {
    std::string text;
    json::JsonWriter writer(text);
    if (auto written = serialize_stored_procedure(procedure, writer); !written) {
        return fail(std::move(written.error()));
    }
    return checked_text_to_tree(text);
}

void write_checked_procedure_definition(json::JsonWriter& out, const StoredProcedure& procedure) {
    out.begin_object();
    write_definition_members(out, procedure);
    out.end_object();
}

}  // namespace rerazuder::core
