#pragma once

// Opening a run file named by the manifest: the path's last component is
// never followed, and anything but a regular file is refused before the run
// is read.

#include <string>

#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// The caller's schema and run context go to SortedRun::open unchanged.
Result<SortedRun> open_run_file(const std::string& path, RunSchema schema, const RunOpenOptions& options);

}  // namespace rerazuder::core
