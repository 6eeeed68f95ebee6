#pragma once

// New files under a root: created exclusively (an existing name is
// AlreadyExists and is never opened), filled, flushed with their directory.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Creates a new, empty file for writing. The directory is not flushed.
DurableResult<platform::fs::UniqueFd> create_durable_file(const DurableDir& root,
                                                          std::string_view rel);

// Creates `rel` with exactly `bytes`, flushes it and its directory (when the
// root's sync flag is on). A failed write or flush removes the file again.
DurableResult<void> write_new_durable_file(const DurableDir& root, std::string_view rel,
                                           std::span<const std::uint8_t> bytes);

// The same with the content read from `reader_fd` to its end.
DurableResult<void> copy_into_durable_file(const DurableDir& root, std::string_view rel,
                                           int reader_fd);

}  // namespace rerazuder::core
