#include "core/src/routines/procedure_call_result.h"

#include "core/src/routines/routine_json_helpers.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

void write_columns(json::JsonWriter& out, const std::unordered_map<uint16_t, Value>& columns) {
    out.begin_object();
    for (const auto& [column_id, cell] : columns) {
        out.key(std::to_string(column_id));
        cell.write_json(out);
    }
    out.end_object();
}

// Call results are only ever written, so neither description has a reader.
constexpr auto kRowForm = json::record_form<ProcedureRow>(
    {"struct ProcedureRow"}, nullptr, json::field("row_id", &ProcedureRow::row_id).omitted_when_default(),
    json::field("columns", &ProcedureRow::columns, nullptr, &write_columns));

}  // namespace

constexpr const auto& record_form_of(const ProcedureRow*) { return kRowForm; }

namespace {

void write_output(json::JsonWriter& out, const ProcedureCallOutput& output) {
    out.begin_object();
    out.key("kind");
    out.string(kProcedureCallOutputKindNames[static_cast<std::size_t>(output.kind)]);
    switch (output.kind) {
        case ProcedureCallOutputKind::Null: break;
        case ProcedureCallOutputKind::Scalar:
            out.key("value");
            output.scalar.write_json(out);
            break;
        case ProcedureCallOutputKind::Row:
            out.key("value");
            kRowForm.write(out, output.row);
            break;
        case ProcedureCallOutputKind::Rows:
            out.key("value");
            json::write_plain(out, output.rows);
            break;
        case ProcedureCallOutputKind::Object:
            out.key("value");
            write_named_entries(out, output.entries, &write_output);
            break;
        case ProcedureCallOutputKind::Array:
            out.key("value");
            out.begin_array();
            for (const ProcedureCallOutput& element : output.elements) write_output(out, element);
            out.end_array();
            break;
    }
    out.end_object();
}

constexpr auto kCallResultForm = json::record_form<ProcedureCallResult>(
    {"struct ProcedureCallResult"}, nullptr,
    json::field("epoch", &ProcedureCallResult::epoch).omitted_when_default(),
    json::field("output", &ProcedureCallResult::output, nullptr, &write_output));

}  // namespace

void serialize_procedure_call_result(const ProcedureCallResult& result, json::JsonWriter& out) {
    kCallResultForm.write(out, result);
}

}  // namespace rerazuder::core
