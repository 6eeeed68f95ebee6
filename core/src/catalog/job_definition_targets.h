#pragma once

// The catalog's job definitions follow the table they name (a target equal
// to the table's name): a rename rewrites the target, a drop ends every
// definition still in progress on the table. Both run inside the catalog
// change that renames or drops, so the log's catalog carries them and a
// reopen finds them.

#include <cstdint>
#include <string_view>

#include "core/src/catalog/catalog.h"

namespace rerazuder::core {

// Each definition targeting `old_name` targets `new_name`, in any state.
void retarget_job_definitions(Catalog& catalog, std::string_view old_name, std::string_view new_name);

// Each definition targeting the dropped `name` that is not yet Succeeded or
// Failed becomes Failed at `epoch`; the finished ones keep their state and
// the table's name, as history.
void end_job_definitions_of_dropped_table(Catalog& catalog, std::string_view name, std::uint64_t epoch);

}  // namespace rerazuder::core
