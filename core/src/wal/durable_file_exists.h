#pragma once

#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Whether a file or directory exists at `rel` below the root. A missing file
// or a missing directory on the way is false; a symbolic link is refused with
// an InvalidInput error carrying "refuses reparse point {}".
DurableResult<bool> durable_file_exists(const DurableDir& root, std::string_view rel);

}  // namespace rerazuder::core
