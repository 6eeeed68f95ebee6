#include "core/src/durable_file/data_flush.h"

#include <utility>

#include "platform/include/files.h"

namespace rerazuder::core {

DurableResult<void> flush_file_data(int fd) {
    auto deferred = defer_file_flush(fd);
    if (!deferred) return tl::unexpected(std::move(deferred.error()));
    if (*deferred) return {};
    return platform::fs::sync_data_fd(fd);
}

}  // namespace rerazuder::core
