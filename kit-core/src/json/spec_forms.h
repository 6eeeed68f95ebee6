#pragma once

// The view, virtual-table, trigger and procedure specifications, read from
// the text: standalone (a view) and as the payloads of migration operations.

#include "kit-core/src/schema/migration.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// {"name":"v","sql":"SELECT ..."} or ["v","SELECT ..."].
platform::json::ReadResult<ViewSpec> read_view_spec(platform::json::JsonTextReader& in);
// {"name":"t","module":"m","args":[...]}; the arguments may be left out.
platform::json::ReadResult<VirtualTableSpec> read_virtual_table_spec(platform::json::JsonTextReader& in);
// {"json": any value} or [any value]; the value is kept as read.
platform::json::ReadResult<TriggerSpec> read_trigger_spec(platform::json::JsonTextReader& in);
platform::json::ReadResult<ProcedureSpec> read_procedure_spec(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
