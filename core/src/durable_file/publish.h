#pragma once

// Atomic replacement of a whole file: the new content goes into a fresh
// temporary ".{name}.tmp-{pid}-{16 hex digits}" beside the target, is
// flushed, renamed over the target, and the directory is flushed. A reader or
// a later process sees the complete old or the complete new content, never a
// mix. A crash can leave at most the temporary file, which
// remove_stale_publish_temporaries (temporaries.h) sweeps. The steps are
// StagedFile's (staged_file.h), for writers that fill the file themselves.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Errors: the path errors (nothing written); AlreadyExists "could not allocate
// durable temporary file" after 128 taken temporary names; the random source's
// error; a failed write, flush or rename (the temporary file removed).
DurableResult<void> publish_atomic(const DurableDir& root, std::string_view rel,
                                   std::span<const std::uint8_t> bytes);
// `published` is set once the rename has succeeded; an error that comes back
// with it set may follow a publication whose new content is already in place.
DurableResult<void> publish_atomic(const DurableDir& root, std::string_view rel,
                                   std::span<const std::uint8_t> bytes, bool& published);

// The same at an absolute path; missing parent directories are created first.
// A path without a last name is InvalidInput "{path} has no file name".
DurableResult<void> publish_file_atomic(const std::string& path,
                                        std::span<const std::uint8_t> bytes);
DurableResult<void> publish_file_atomic(const std::string& path,
                                        std::span<const std::uint8_t> bytes, bool& published);
// `on_published` runs right after the rename, before `published` is set. An
// empty action fails with Other "durable atomic publish callback already
// consumed" and nothing is renamed.
DurableResult<void> publish_file_atomic(const std::string& path,
                                        std::span<const std::uint8_t> bytes, bool& published,
                                        std::function<void()> on_published);

}  // namespace rerazuder::core
