#include "core/src/durable_file/path_checks.h"

#include <fmt/format.h>

#include "platform/src/fs/file_status.h"

namespace rerazuder::core {

using platform::fs::FileKind;

Error refuse_reparse_point(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses reparse point {}", path));
}

Error refuse_non_directory(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses non-directory {}", path));
}

Error refuse_non_regular_file(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses non-regular file {}", path));
}

platform::IoError invalid_input_io_error(const Error& error) {
    return platform::IoError::with_kind(platform::IoErrorKind::InvalidInput, error.message());
}

Result<void> ensure_real_directory(int fd, const std::string& path) {
    auto status = platform::fs::status_of(fd);
    if (!status) return fail(Error::io(status.error()));
    if (status->kind == FileKind::Symlink) return fail(refuse_reparse_point(path));
    if (status->kind != FileKind::Directory) return fail(refuse_non_directory(path));
    return {};
}

Result<void> ensure_regular_file(int fd, const std::string& path) {
    auto status = platform::fs::status_of(fd);
    if (!status) return fail(Error::io(status.error()));
    if (status->kind == FileKind::Symlink) return fail(refuse_reparse_point(path));
    if (status->kind != FileKind::Regular) return fail(refuse_non_regular_file(path));
    return {};
}

}  // namespace rerazuder::core
