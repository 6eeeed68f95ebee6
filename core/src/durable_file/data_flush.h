#pragma once

// The flush of a file's content without its times, for files whose times
// nobody reads (a log segment, a head's spare): now, or under an open
// deferral of files on this thread (a creation before its first head) in
// that deferral's round.

#include "core/src/durable_file/deferred_flushes.h"

namespace rerazuder::core {

[[nodiscard]] DurableResult<void> flush_file_data(int fd);

}  // namespace rerazuder::core
