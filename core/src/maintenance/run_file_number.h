#pragma once

// The run id a file in a table's `_runs` directory claims by its name, as the
// integrity check reads names: "r-" then a decimal number (one leading "+"
// and leading zeros allowed) then ".sr". Stricter readers of the directory
// (recovery's next run id) accept only the canonical "r-{id}.sr".

#include <optional>
#include <string_view>

#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {

// None for any other name, or a number beyond 128 bits.
std::optional<RunId> run_file_number(std::string_view name);

}  // namespace rerazuder::core
