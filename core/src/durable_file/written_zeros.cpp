#include "core/src/durable_file/written_zeros.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

namespace rerazuder::core {

DurableResult<void> write_zeros_at(int fd, std::uint64_t offset, std::uint64_t length) {
    static constexpr std::array<std::uint8_t, 65'536> kZeros{};
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kZeros.size()));
        const ssize_t written = ::pwrite(fd, kZeros.data(), n, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(platform::IoError::from_errno(errno));
        }
        if (written == 0) {
            return tl::unexpected(
                platform::IoError::with_kind(platform::IoErrorKind::WriteZero, "wrote no zero bytes"));
        }
        offset += static_cast<std::uint64_t>(written);
        length -= static_cast<std::uint64_t>(written);
    }
    return {};
}

}  // namespace rerazuder::core
