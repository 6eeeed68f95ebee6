#pragma once

#include <cstdint>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The segment numbers in the log directory, ascending and without gaps.
// Names not starting with "seg-" are ignored; any "seg-" name must be the
// canonical one of its number.
Result<std::vector<uint64_t>> scan_wal_segments(const DurableDir& log_dir);

}  // namespace rerazuder::core
