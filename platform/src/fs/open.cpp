#include "platform/src/fs/open.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>


namespace rerazuder::platform::fs {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int flags_for(FileOpen how) {
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; it is
    // cleared again once the file is open (see below), unless the caller
    // takes only a regular file.
    switch (how) {
        case FileOpen::Read: return O_RDONLY | O_NONBLOCK;
        case FileOpen::ReadWrite: return O_RDWR | O_NONBLOCK;
        case FileOpen::CreateNew: return O_WRONLY | O_CREAT | O_EXCL;
        case FileOpen::CreateNewReadWrite: return O_RDWR | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

tl::expected<UniqueFd, IoError> open_with(int dir_fd, const std::string& name, int flags) {
    int fd;
    do {
        fd = ::openat(dir_fd, name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(IoError::from_errno(errno));
    return UniqueFd(fd);
}

}  // namespace

tl::expected<UniqueFd, IoError> open_directory(const std::string& path) {
    return open_with(AT_FDCWD, path, kDirectoryFlags);
}

tl::expected<UniqueFd, IoError> open_directory_following_links(const std::string& path) {
    return open_with(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

tl::expected<UniqueFd, IoError> open_directory_at(int dir_fd, const std::string& name) {
    return open_with(dir_fd, name, kDirectoryFlags);
}

tl::expected<UniqueFd, IoError> open_file_at(int dir_fd, const std::string& name, FileOpen how) {
    int flags = flags_for(how) | O_NOFOLLOW | O_CLOEXEC;
    auto fd = open_with(dir_fd, name, flags);
    // The status flags the open set are `flags`' own (F_SETFL changes no
    // other bit), so they are set again without O_NONBLOCK, unread.
    if (fd && (flags & O_NONBLOCK) != 0 && ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return tl::unexpected(IoError::from_errno(errno));
    }
    return fd;
}

tl::expected<UniqueFd, IoError> open_file_for_regular_use_at(int dir_fd, const std::string& name, FileOpen how) {
    return open_with(dir_fd, name, flags_for(how) | O_NOFOLLOW | O_CLOEXEC);
}

tl::expected<UniqueFd, IoError> open_file(const std::string& path, FileOpen how) {
    return open_file_at(AT_FDCWD, path, how);
}

tl::expected<UniqueFd, IoError> create_anonymous_temp_file() {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && env[0] == '/' ? std::string(env) : std::string("/tmp");
    int fd;
    do {
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return UniqueFd(fd);
    // Only a file system without unnamed files falls back; any other
    // failure would fail the named file the same way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return tl::unexpected(IoError::from_errno(errno));
    std::string name = dir + "/rerazuder-spill-XXXXXX.tmp";
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return tl::unexpected(IoError::from_errno(errno));
    UniqueFd file(fd);
    if (::unlink(name.c_str()) != 0) return tl::unexpected(IoError::from_errno(errno));
    return file;
}

tl::expected<std::string, IoError> canonical_path_of(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return tl::unexpected(IoError::from_errno(errno));
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace rerazuder::platform::fs
