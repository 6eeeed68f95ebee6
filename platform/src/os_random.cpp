#include "platform/src/os_random.h"

#include <cerrno>

#include <sys/random.h>

namespace rerazuder::platform {

tl::expected<void, IoError> fill_os_random(std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        // getrandom returns at most 32 MiB per call and may return less when a
        // signal arrives, so keep asking until the buffer is full.
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::make_unexpected(IoError::from_errno(errno, "getrandom"));
        }
        filled += static_cast<size_t>(got);
    }
    return {};
}

}  // namespace rerazuder::platform
