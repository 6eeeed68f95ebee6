#pragma once

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::core {

// An exclusive lock on the whole byte range of an open file, held by this
// open file description: any other handle, in this process or another, is
// refused at once with the system's would-block error.
tl::expected<void, platform::IoError> try_lock_exclusive(int fd);
tl::expected<void, platform::IoError> unlock_file(int fd);

}  // namespace rerazuder::core
