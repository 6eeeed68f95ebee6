#include "platform/src/fs/file_status.h"
#include "platform/src/fs/file_stamp.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace rerazuder::platform::fs {
namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStatus from_stat(const struct stat& st) {
    FileKind kind = FileKind::Other;
    if (S_ISREG(st.st_mode)) kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode)) kind = FileKind::Directory;
    else if (S_ISLNK(st.st_mode)) kind = FileKind::Symlink;
    return FileStatus{kind,
                      FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino)},
                      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

tl::expected<struct stat, IoError> stat_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::unexpected(IoError::from_errno(errno));
    return st;
}

tl::expected<struct stat, IoError> stat_at(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return tl::unexpected(IoError::from_errno(errno));
    }
    return st;
}

}  // namespace

tl::expected<FileStatus, IoError> status_of(int fd) { return stat_of(fd).map(from_stat); }

tl::expected<FileStatus, IoError> status_at(int dir_fd, const std::string& name) {
    return stat_at(dir_fd, name).map(from_stat);
}

FileStamp stamp_of(const FileStatus& status) {
    return FileStamp{status.identity, status.size, status.modified_ns, status.changed_ns};
}

tl::expected<FileStamp, IoError> stamp_of(int fd) {
    return status_of(fd).map([](const FileStatus& status) { return stamp_of(status); });
}

tl::expected<FileStamp, IoError> stamp_at(int dir_fd, const std::string& name) {
    return status_at(dir_fd, name).map([](const FileStatus& status) { return stamp_of(status); });
}

}  // namespace rerazuder::platform::fs
