#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/src/expected.h"
#include "platform/src/fs/file_status.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// Fills all of `out` from the current position; an end of file before that is
// IoError::unexpected_eof(). Interrupted reads are repeated.
tl::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> out);

// Everything from the current position to the end of the file.
tl::expected<std::vector<std::uint8_t>, IoError> read_to_end(int fd);

// Reads from `offset` until `out` is full or the file ends, leaving the
// descriptor's position alone: the number of bytes read.
tl::expected<std::size_t, IoError> read_at_most_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// Fills all of `out` from `offset`, leaving the descriptor's position alone;
// a file that ends before that is IoError::unexpected_eof().
tl::expected<void, IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// Why read_whole_file_bounded refused a file. Each caller words the first two
// cases in its own message.
struct BoundedReadError {
    enum class Kind {
        OverLimit,      // the file's status gives a size above the limit
        LengthChanged,  // the bytes read differ from that size: it grew or shrank meanwhile
        Io,             // the system failed; see `io`
    };

    Kind kind;
    // The size the file's status gave.
    std::uint64_t file_size = 0;
    std::optional<IoError> io;
};

// The whole file of `fd` from offset 0, refused when its status gives a size
// above `limit_bytes`. Allocates that size and no more, whatever the file
// holds by the time it is read, and reads at most one byte past it.
// Told how a read_whole_file_bounded goes, for work that follows the bytes
// as they arrive (a digest taken beside the read).
class BoundedReadProgress {
public:
    virtual ~BoundedReadProgress() = default;
    // The buffer is sized; its bytes arrive in order from the first.
    virtual void sized(std::span<const std::uint8_t> buffer) = 0;
    // The buffer's first `count` bytes are read and stay as they are.
    virtual void arrived(std::size_t count) = 0;
    // The read is refused: the buffer is freed once this returns, so nothing
    // may read it after.
    virtual void abandoned() = 0;
    // At most this many bytes a read call, so the bytes arrive in pieces.
    virtual std::size_t piece_bytes() const = 0;
};

// `sized_by`, when given, is set to the status the read was sized by: of the
// file it read whole, when it succeeds.
tl::expected<std::vector<std::uint8_t>, BoundedReadError> read_whole_file_bounded(
    int fd, std::uint64_t limit_bytes, BoundedReadProgress* progress = nullptr, FileStatus* sized_by = nullptr);
// The same sized by `status`, the status of `fd` its caller took after
// opening it (the check of its kind), instead of a status call of its own.
tl::expected<std::vector<std::uint8_t>, BoundedReadError> read_whole_file_bounded(
    int fd, const FileStatus& status, std::uint64_t limit_bytes, BoundedReadProgress* progress = nullptr);

// Writes all of `bytes`, repeating partial and interrupted writes. A write that
// accepts nothing fails with "failed to write whole buffer".
tl::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

// write_all at `offset`, leaving the descriptor's position alone.
tl::expected<void, IoError> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Makes the file exactly `length` bytes long: cut, or extended with zeros.
tl::expected<void, IoError> set_file_length(int fd, std::uint64_t length);

// Allocates the file's blocks up to `length` bytes (extending it with zeros
// when shorter), so that writing through a map of that range cannot meet a
// full disk. False when the file system cannot allocate ahead; ENOSPC, EFBIG
// and the like are errors.
tl::expected<bool, IoError> reserve_file_space(int fd, std::uint64_t length);

// Moves the descriptor's position back to the start of the file.
tl::expected<void, IoError> seek_to_start(int fd);

// Copies from the current position of `from` to its end into `to`.
tl::expected<void, IoError> copy_to_end(int from, int to);

}  // namespace rerazuder::platform::fs
