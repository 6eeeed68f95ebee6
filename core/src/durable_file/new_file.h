#pragma once

#include <functional>
#include <string>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Writes the content of a freshly created file given by descriptor.
using FileFiller = std::function<DurableResult<void>(int fd)>;

// Creates `name` in `dir_fd` exclusively (never following a link), fills it,
// flushes it when `sync` is set and closes it. On any failure after the
// creation the file is removed again. The directory is not flushed.
DurableResult<void> fill_new_file_at(int dir_fd, const std::string& name, bool sync,
                                     const FileFiller& fill);

}  // namespace rerazuder::core
