#pragma once

// New files under a root: created exclusively (an existing name is
// AlreadyExists and is never opened), filled, flushed with their directory;
// and lock files, opened or created once and never written.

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

// Lock files under a root: files whose only use is to carry a byte-range
// lock, so they are opened as they are and never written, truncated or
// removed.

// Opens `rel` for reading and writing, creating it (and flushing its
// directory, so the entry survives a crash) when it is missing. It must be a
// regular file reached without links: a link there is "refuses reparse
// point", a directory or other object "refuses non-regular file".
DurableResult<platform::fs::UniqueFd> open_durable_lock_file(const DurableDir& root,
                                                             std::string_view rel);

}  // namespace rerazuder::core
