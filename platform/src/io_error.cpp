#include "platform/src/io_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace rerazuder::platform {

IoErrorKind io_error_kind_for_errno(int os_code) {
    switch (os_code) {
        case ENOENT: return IoErrorKind::NotFound;
        case EACCES:
        case EPERM: return IoErrorKind::PermissionDenied;
        case EEXIST: return IoErrorKind::AlreadyExists;
        case EINTR: return IoErrorKind::Interrupted;
        case EAGAIN: return IoErrorKind::WouldBlock;
        case EINVAL: return IoErrorKind::InvalidInput;
        default: return IoErrorKind::Other;
    }
}

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::WriteZero: return "WriteZero";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::WouldBlock: return "WouldBlock";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

IoError IoError::from_errno(int os_code) {
    // The message carries the code so that two failures with one text differ.
    // Concatenated, not formatted: an open meets a missing optional file a
    // handful of times, each one such error.
    return IoError(io_error_kind_for_errno(os_code), os_code,
                   std::string(std::strerror(os_code)) + " (os error " + std::to_string(os_code) + ")");
}

IoError IoError::from_errno(int os_code, std::string_view context) {
    IoError e = from_errno(os_code);
    e.text_ = fmt::format("{}: {}", context, e.text_);
    return e;
}

IoError IoError::unexpected_eof() {
    return IoError(IoErrorKind::UnexpectedEof, 0, "failed to fill whole buffer");
}

IoError IoError::with_kind(IoErrorKind kind, std::string text) {
    return IoError(kind, 0, std::move(text));
}

IoError IoError::missing_file(FileDamage where) && {
    if (kind_ == IoErrorKind::NotFound && !damage_) damage_ = std::move(where);
    return std::move(*this);
}

IoError IoError::in_file(FileDamage where) && {
    const bool refuses_content = kind_ == IoErrorKind::InvalidData || kind_ == IoErrorKind::UnexpectedEof;
    if (refuses_content && !damage_) damage_ = std::move(where);
    return std::move(*this);
}

}  // namespace rerazuder::platform
