#include "platform/src/fs/data_flush.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rerazuder::platform::fs {

tl::expected<void, IoError> start_writeback(int fd) {
    // Offset and length 0: the whole file, however long it has grown.
    int rc;
    do {
        rc = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

tl::expected<void, IoError> sync_data_fd(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace rerazuder::platform::fs
