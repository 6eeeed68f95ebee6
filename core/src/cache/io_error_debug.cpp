#include "core/src/cache/io_error_debug.h"

#include <string_view>

#include <fmt/format.h>

#include "core/src/unicode_escape.h"

namespace rerazuder::core {
namespace {

std::string_view kind_name(platform::IoErrorKind kind) {
    using platform::IoErrorKind;
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

}  // namespace

std::string io_error_debug(const platform::IoError& error) {
    return fmt::format("IoError {{ kind: {}, message: {} }}", kind_name(error.kind()), quote_text(error.text()));
}

}  // namespace rerazuder::core
