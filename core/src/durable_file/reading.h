#pragma once

// Probing, opening and listing what lies under a root.

#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// True for a file or directory at `rel`; false when it is missing, also when
// a directory on the way to it is missing. A link, at the target or on the
// way, is refused, and so is an ancestor that is not a directory.
DurableResult<bool> durable_path_exists(const DurableDir& root, std::string_view rel);

// An existing regular file, read only / read and write.
DurableResult<platform::fs::UniqueFd> open_durable_file_for_read(const DurableDir& root,
                                                                 std::string_view rel);
DurableResult<platform::fs::UniqueFd> open_durable_file_rw(const DurableDir& root,
                                                           std::string_view rel);

// The names of a directory that holds only regular files, sorted by bytes.
// An empty `rel` or "." lists the root. A sub-directory or link inside is an
// error ("refuses non-regular file" / "refuses reparse point"), not skipped.
DurableResult<std::vector<std::string>> list_durable_dir(const DurableDir& root,
                                                         std::string_view rel);

// Absolute-path openers for code that has no root yet (creation, backup).
// The last component is never followed.
DurableResult<platform::fs::UniqueFd> open_read_shared(const std::string& path);
// A regular file: Io when the open fails (a missing file named in the
// error's file-damage record), the refusal when it is not one.
Result<platform::fs::UniqueFd> open_regular_file(const std::string& path);

}  // namespace rerazuder::core
