#pragma once

// The refusal texts of the durable layer, in one place.

#include <string>

#include "core/src/error.h"

namespace rerazuder::core {

Error refuse_reparse_point(const std::string& path);
Error refuse_non_directory(const std::string& path);
Error refuse_non_regular_file(const std::string& path);

}  // namespace rerazuder::core
