#include "platform/src/fs/file_status.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace rerazuder::platform::fs {
namespace {

FileStatus from_stat(const struct stat& st) {
    FileKind kind = FileKind::Other;
    if (S_ISREG(st.st_mode)) kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode)) kind = FileKind::Directory;
    else if (S_ISLNK(st.st_mode)) kind = FileKind::Symlink;
    return FileStatus{kind,
                      FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino)},
                      static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

tl::expected<FileStatus, IoError> status_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::unexpected(IoError::from_errno(errno));
    return from_stat(st);
}

tl::expected<FileStatus, IoError> status_at(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return tl::unexpected(IoError::from_errno(errno));
    }
    return from_stat(st);
}

}  // namespace rerazuder::platform::fs
