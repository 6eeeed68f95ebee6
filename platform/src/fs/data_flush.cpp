#include "platform/src/fs/data_flush.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rerazuder::platform::fs {

tl::expected<void, IoError> start_writeback_range(int fd, uint64_t offset, uint64_t len) {
    int rc;
    do {
        rc = ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

// Offset and length 0: the whole file, however long it has grown.
tl::expected<void, IoError> start_writeback(int fd) { return start_writeback_range(fd, 0, 0); }

tl::expected<void, IoError> sync_data_fd(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace rerazuder::platform::fs
