#pragma once

// Flushing a file's content when its times do not matter, and starting that
// flush early so that several files reach the disk together.

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// Starts writing every changed page of the file to the device and returns
// without waiting. It makes nothing durable: a sync_data_fd must follow, and
// finds its work under way. A failure is returned like a flush's.
tl::expected<void, IoError> start_writeback(int fd);

// Flushes the file's content and what reading it back needs (its length),
// not its times (fdatasync).
tl::expected<void, IoError> sync_data_fd(int fd);

}  // namespace rerazuder::platform::fs
