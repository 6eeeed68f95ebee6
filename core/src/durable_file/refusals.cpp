/*
 * Builds the durable layer's refusals as invalid-argument errors, each a fixed phrase followed by
 * the path as passed, for example "refuses non-directory a/b".
 */
#include "core/src/durable_file/refusals.h"

#include <fmt/format.h>

namespace rerazuder::core {

Error refuse_reparse_point(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses reparse point {}", path));
}

Error refuse_non_directory(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses non-directory {}", path));
}

Error refuse_non_regular_file(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses non-regular file {}", path));
}

}  // namespace rerazuder::core
