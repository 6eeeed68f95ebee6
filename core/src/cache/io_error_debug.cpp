#include "core/src/cache/io_error_debug.h"

#include <fmt/format.h>

#include "core/src/unicode_escape.h"

namespace rerazuder::core {

std::string io_error_debug(const platform::IoError& error) {
    return fmt::format("IoError {{ kind: {}, message: {} }}", platform::io_error_kind_name(error.kind()),
                       quote_text(error.text()));
}

}  // namespace rerazuder::core
