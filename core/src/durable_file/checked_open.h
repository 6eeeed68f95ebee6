#pragma once

// Opening one name inside an open directory as itself, with the layer's
// refusals in place of the system's bare "not a directory" or "too many
// links" when a link or an object of the wrong kind is found there.

#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "platform/src/fs/open.h"

namespace rerazuder::core {

// A real directory; a link or non-directory is refused (wrapped InvalidInput).
DurableResult<platform::fs::UniqueFd> open_checked_directory_at(int dir_fd, const std::string& name,
                                                                const std::string& full_path);

// A regular file; a link, directory or other object is refused.
DurableResult<platform::fs::UniqueFd> open_checked_file_at(int dir_fd, const std::string& name,
                                                           const std::string& full_path,
                                                           platform::fs::FileOpen how);

// Joins a directory path and a name with one "/".
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace rerazuder::core
