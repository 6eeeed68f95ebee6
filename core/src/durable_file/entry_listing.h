#pragma once

// Listing a directory under a root as it is, entries of every kind.

#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// Every name directly in `dir` with the kind its listing gave it, links and
// sub-directories included, nothing opened: for a clean-up that removes the
// names it recognises (as regular files, never following a link) and
// leaves every other entry alone.
DurableResult<std::vector<platform::fs::DirectoryEntry>> list_durable_dir_entries(const DurableDir& dir);

}  // namespace rerazuder::core
