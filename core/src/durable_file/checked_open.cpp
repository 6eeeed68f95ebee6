#include "core/src/durable_file/checked_open.h"

#include <cerrno>

#include "core/src/durable_file/path_checks.h"
#include "platform/src/fs/file_status.h"

namespace rerazuder::core {

using platform::IoError;
using platform::fs::FileKind;
using platform::fs::UniqueFd;

namespace {

// The open already refused the object; this only picks the message. When the
// name has vanished meanwhile, the system's own error stands.
IoError explain_refusal(int dir_fd, const std::string& name, const std::string& full_path,
                        FileKind wanted, IoError original) {
    auto status = platform::fs::status_at(dir_fd, name);
    if (!status) return original;
    if (status->kind == FileKind::Symlink) return invalid_input_io_error(refuse_reparse_point(full_path));
    if (status->kind == wanted) return original;
    if (wanted == FileKind::Directory) return invalid_input_io_error(refuse_non_directory(full_path));
    return invalid_input_io_error(refuse_non_regular_file(full_path));
}

}  // namespace

DurableResult<UniqueFd> open_checked_directory_at(int dir_fd, const std::string& name,
                                                  const std::string& full_path) {
    auto fd = platform::fs::open_directory_at(dir_fd, name);
    if (!fd) {
        int code = fd.error().os_code();
        if (code == ENOTDIR || code == ELOOP) {
            return tl::unexpected(
                explain_refusal(dir_fd, name, full_path, FileKind::Directory, fd.error()));
        }
    }
    return fd;
}

DurableResult<UniqueFd> open_checked_file_at(int dir_fd, const std::string& name,
                                             const std::string& full_path,
                                             platform::fs::FileOpen how) {
    auto fd = platform::fs::open_file_at(dir_fd, name, how);
    if (!fd) {
        int code = fd.error().os_code();
        if (code == ELOOP || code == EISDIR || code == ENXIO) {
            return tl::unexpected(
                explain_refusal(dir_fd, name, full_path, FileKind::Regular, fd.error()));
        }
        return fd;
    }
    auto regular = ensure_regular_file(fd->get(), full_path);
    if (!regular) return tl::unexpected(invalid_input_io_error(regular.error()));
    return fd;
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace rerazuder::core
