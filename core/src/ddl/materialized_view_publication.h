#pragma once

// Publishing a materialized view once its table is built: the building table
// goes live under the view's name with the view's definition registered in
// the same catalog change.

#include <cstdint>
#include <string>

#include "core/src/catalog/materialized_view.h"
#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"

namespace rerazuder::core {

// InvalidArgument "invalid materialized-view publication", touching nothing,
// when the view is not named `name` or its query is only white space; else
// what rename_table of the building table `built_table` to `name`, with the
// view, returns.
Result<std::uint64_t> publish_materialized_view(const Database& database, const std::string& built_table,
                                                const std::string& name, MaterializedViewEntry view,
                                                const DurableWriteHook& hook = {});

}  // namespace rerazuder::core
