#include "kit-core/src/json/spec_forms.h"

#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::JsonTextReader;
using json::ReadResult;

namespace {

constexpr auto kViewForm = json::record_form<ViewSpec>(
    {"struct ViewSpec"}, nullptr, json::field("name", &ViewSpec::name), json::field("sql", &ViewSpec::sql));

constexpr auto kVirtualTableForm = json::record_form<VirtualTableSpec>(
    {"struct VirtualTableSpec"}, nullptr,
    json::field("name", &VirtualTableSpec::name),
    json::field("module", &VirtualTableSpec::module),
    json::field("args", &VirtualTableSpec::args).or_default());

constexpr auto kTriggerForm =
    json::record_form<TriggerSpec>({"struct TriggerSpec"}, nullptr, json::field("json", &TriggerSpec::json));

constexpr auto kProcedureForm =
    json::record_form<ProcedureSpec>({"struct ProcedureSpec"}, nullptr, json::field("json", &ProcedureSpec::json));

}  // namespace

ReadResult<ViewSpec> read_view_spec(JsonTextReader& in) { return kViewForm.read_text(in); }
ReadResult<VirtualTableSpec> read_virtual_table_spec(JsonTextReader& in) {
    return kVirtualTableForm.read_text(in);
}
ReadResult<TriggerSpec> read_trigger_spec(JsonTextReader& in) { return kTriggerForm.read_text(in); }
ReadResult<ProcedureSpec> read_procedure_spec(JsonTextReader& in) {
    return kProcedureForm.read_text(in);
}

}  // namespace rerazuder::kit
