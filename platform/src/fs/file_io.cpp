#include "platform/src/fs/file_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/src/fs/file_status.h"

namespace rerazuder::platform::fs {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// One read, repeated while interrupted: the byte count (0 at end of file).
tl::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> out) {
    for (;;) {
        ssize_t n = ::read(fd, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return tl::unexpected(IoError::from_errno(errno));
    }
}

}  // namespace

tl::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        auto n = read_some(fd, out);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return tl::unexpected(IoError::unexpected_eof());
        out = out.subspan(*n);
    }
    return {};
}

tl::expected<std::vector<std::uint8_t>, IoError> read_to_end(int fd) {
    // Grows with what is actually read; a size stated by the file system is
    // never trusted for the allocation.
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, kChunk> chunk;
    for (;;) {
        auto n = read_some(fd, chunk);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return bytes;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

tl::expected<std::size_t, IoError> read_at_most_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

tl::expected<void, IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    auto n = read_at_most_at(fd, offset, out);
    if (!n) return tl::unexpected(n.error());
    if (*n < out.size()) return tl::unexpected(IoError::unexpected_eof());
    return {};
}

tl::expected<std::vector<std::uint8_t>, BoundedReadError> read_whole_file_bounded(int fd, std::uint64_t limit_bytes,
                                                                          BoundedReadProgress* progress,
                                                                          FileStatus* sized_by) {
    auto status = status_of(fd);
    if (!status) return tl::unexpected(BoundedReadError{BoundedReadError::Kind::Io, 0, std::move(status.error())});
    auto bytes = read_whole_file_bounded(fd, *status, limit_bytes, progress);
    if (bytes && sized_by != nullptr) *sized_by = *status;
    return bytes;
}

tl::expected<std::vector<std::uint8_t>, BoundedReadError> read_whole_file_bounded(int fd, const FileStatus& status,
                                                                          std::uint64_t limit_bytes,
                                                                          BoundedReadProgress* progress) {
    using Kind = BoundedReadError::Kind;
    const std::uint64_t size = status.size;
    if (size > limit_bytes) return tl::unexpected(BoundedReadError{Kind::OverLimit, size, std::nullopt});
    // One allocation of the whole size, grown to each piece just before the
    // piece is read: only that piece is cleared first, so work beside the
    // read starts on its first piece, not once the whole buffer was cleared.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    const std::span<const std::uint8_t> buffer(bytes.data(), static_cast<std::size_t>(size));
    const std::size_t piece = progress != nullptr ? std::max<std::size_t>(progress->piece_bytes(), 1) : buffer.size();
    const auto refuse = [&](BoundedReadError error) {
        if (progress != nullptr) progress->abandoned();
        return tl::unexpected(std::move(error));
    };
    if (progress != nullptr) progress->sized(buffer);
    // The read that reaches the size asks for one byte past it as well, so a
    // file that grew while it was read shows there; one that comes back short
    // of what it asked for met the end of the file.
    std::uint8_t past = 0;
    std::size_t got = 0;
    for (;;) {
        const std::size_t want = std::min(piece, buffer.size() - got);
        if (bytes.size() < got + want) bytes.resize(got + want);
        iovec parts[2] = {{bytes.data() + got, want}, {&past, 1}};
        const int count = got + want == buffer.size() ? 2 : 1;
        const ssize_t n = ::preadv(fd, parts, count, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(BoundedReadError{Kind::Io, size, IoError::from_errno(errno)});
        }
        const std::size_t filled_before = std::min(got, buffer.size());
        got += static_cast<std::size_t>(n);
        if (progress != nullptr && std::min(got, buffer.size()) > filled_before) {
            progress->arrived(std::min(got, buffer.size()));
        }
        if (n == 0 || got >= size) break;
    }
    if (got != size) return refuse(BoundedReadError{Kind::LengthChanged, size, std::nullopt});
    return bytes;
}

namespace {

// The one write loop: at the descriptor's position, or from `offset` when
// given. At most 1 MiB a call: one call of several MiB into fresh
// page-cache pages can stall for hundreds of milliseconds under writeback
// throttling, where the same bytes in 1 MiB calls do not.
tl::expected<void, IoError> write_loop(int fd, std::optional<std::uint64_t> offset,
                                       std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kMaxCall = std::size_t{1} << 20;
    std::uint64_t done = 0;
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), kMaxCall);
        const ssize_t n = offset ? ::pwrite(fd, bytes.data(), piece, static_cast<off_t>(*offset + done))
                                 : ::write(fd, bytes.data(), piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) {
            return tl::unexpected(
                IoError::with_kind(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace

tl::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_loop(fd, std::nullopt, bytes);
}

tl::expected<void, IoError> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - bytes.size()) {
        return tl::unexpected(IoError::from_errno(EFBIG));
    }
    return write_loop(fd, offset, bytes);
}

tl::expected<void, IoError> set_file_length(int fd, std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return tl::unexpected(IoError::from_errno(EFBIG));
    }
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
        if (errno != EINTR) return tl::unexpected(IoError::from_errno(errno));
    }
}

tl::expected<bool, IoError> reserve_file_space(int fd, std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return tl::unexpected(IoError::from_errno(EFBIG));
    }
    if (length == 0) return true;
    for (;;) {
        if (::fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) return false;
        return tl::unexpected(IoError::from_errno(errno));
    }
}

tl::expected<void, IoError> seek_to_start(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return tl::unexpected(IoError::from_errno(errno));
    return {};
}

tl::expected<void, IoError> copy_to_end(int from, int to) {
    std::array<std::uint8_t, kChunk> chunk;
    for (;;) {
        auto n = read_some(from, chunk);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return {};
        auto written = write_all(to, std::span<const std::uint8_t>(chunk.data(), *n));
        if (!written) return written;
    }
}

}  // namespace rerazuder::platform::fs
