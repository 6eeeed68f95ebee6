#pragma once

// Lock files under a root: files whose only use is to carry a byte-range
// lock, so they are opened as they are and never written, truncated or
// removed.

#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Opens `rel` for reading and writing, creating it (and flushing its
// directory, so the entry survives a crash) when it is missing. It must be a
// regular file reached without links: a link there is "refuses reparse
// point", a directory or other object "refuses non-regular file".
DurableResult<platform::fs::UniqueFd> open_durable_lock_file(const DurableDir& root,
                                                             std::string_view rel);

}  // namespace rerazuder::core
