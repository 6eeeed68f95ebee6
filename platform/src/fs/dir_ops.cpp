#include "platform/src/fs/dir_ops.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rerazuder::platform::fs {
namespace {

tl::expected<void, IoError> check(int rc) {
    if (rc != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace

tl::expected<void, IoError> make_directory_at(int dir_fd, const std::string& name) {
    return check(::mkdirat(dir_fd, name.c_str(), 0777));
}

tl::expected<void, IoError> remove_at(int dir_fd, const std::string& name, RemoveKind kind) {
    int flags = kind == RemoveKind::EmptyDirectory ? AT_REMOVEDIR : 0;
    return check(::unlinkat(dir_fd, name.c_str(), flags));
}

tl::expected<void, IoError> rename_at(int from_dir_fd, const std::string& from_name,
                                      int to_dir_fd, const std::string& to_name,
                                      RenameMode mode) {
    unsigned flags = 0;
    if (mode == RenameMode::NoReplace) flags = RENAME_NOREPLACE;
    if (mode == RenameMode::Exchange) flags = RENAME_EXCHANGE;
    return check(::renameat2(from_dir_fd, from_name.c_str(), to_dir_fd, to_name.c_str(), flags));
}

tl::expected<void, IoError> sync_fd(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return check(rc);
}

}  // namespace rerazuder::platform::fs
