#pragma once

#include <string>
#include <vector>

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// The names in the open directory `dir_fd`, in the order the system returns
// them, without "." and "..". `dir_fd` stays open and usable by the caller.
tl::expected<std::vector<std::string>, IoError> read_directory_names(int dir_fd);

}  // namespace rerazuder::platform::fs
