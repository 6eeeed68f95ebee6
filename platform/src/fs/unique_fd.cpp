#include "platform/src/fs/unique_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rerazuder::platform::fs {

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

tl::expected<void, IoError> UniqueFd::close() {
    if (fd_ < 0) return {};
    // Linux releases the descriptor even when close fails, so no retry on EINTR.
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

tl::expected<UniqueFd, IoError> UniqueFd::duplicate() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(IoError::from_errno(errno));
    return UniqueFd(fd);
}

}  // namespace rerazuder::platform::fs
