#pragma once

// Refusals of links and wrong kinds. They are engine errors; the path
// operations carry them inside an IoError of kind InvalidInput whose text is
// the engine error's message ("invalid argument: refuses reparse point /x").

#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The refusal texts, in one place.
Error refuse_reparse_point(const std::string& path);
Error refuse_non_directory(const std::string& path);
Error refuse_non_regular_file(const std::string& path);

platform::IoError invalid_input_io_error(const Error& error);

// "refuses reparse point {path}" for a link, "refuses non-directory {path}"
// for anything but a directory; Io when the status cannot be read.
Result<void> ensure_real_directory(int fd, const std::string& path);
// "refuses reparse point {path}" for a link, "refuses non-regular file {path}"
// for a directory or any other non-regular object.
Result<void> ensure_regular_file(int fd, const std::string& path);

}  // namespace rerazuder::core
