#include "core/src/open/lock_file.h"

#include <fcntl.h>

#include <cerrno>

namespace rerazuder::core {

namespace {

tl::expected<void, platform::IoError> set_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file and beyond: the whole range
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return tl::make_unexpected(platform::IoError::from_errno(errno));
    }
    return {};
}

}  // namespace

tl::expected<void, platform::IoError> try_lock_exclusive(int fd) { return set_lock(fd, F_WRLCK); }

tl::expected<void, platform::IoError> unlock_file(int fd) { return set_lock(fd, F_UNLCK); }

}  // namespace rerazuder::core
