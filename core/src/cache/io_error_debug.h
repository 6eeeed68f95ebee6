#pragma once

#include <string>

#include "platform/src/io_error.h"

namespace rerazuder::core {

// The debug text of an I/O error record, as the result cache reports a
// failed sealing: IoError { kind: Other, message: "..." } with the message
// in quoted form.
std::string io_error_debug(const platform::IoError& error);

}  // namespace rerazuder::core
