#include "core/src/catalog/routine_entries.h"

#include "core/src/json_read_context.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;

Result<void> ProcedureEntry::write_json(json::JsonWriter& out) const {
    // On a refusal the half-written object is dropped with the whole text.
    out.begin_object();
    out.key("procedure");
    auto written = serialize_stored_procedure(procedure, out);
    if (!written) return written;
    out.end_object();
    return {};
}

Result<void> TriggerEntry::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("trigger");
    auto written = serialize_stored_trigger(trigger, out);
    if (!written) return written;
    out.end_object();
    return {};
}

json::ReadResult<ProcedureEntry> read_procedure_entry(json::Node node) {
    ProcedureEntry out;
    auto status = schema_json::read_fields(node, {"struct ProcedureEntry"},
                                           {json::required("procedure", out.procedure, &deserialize_stored_procedure)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

json::ReadResult<TriggerEntry> read_trigger_entry(json::Node node) {
    TriggerEntry out;
    auto status = schema_json::read_fields(node, {"struct TriggerEntry"},
                                           {json::required("trigger", out.trigger, &deserialize_stored_trigger)});
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
