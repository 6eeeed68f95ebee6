#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// Fills all of `out` from the current position; an end of file before that is
// IoError::unexpected_eof(). Interrupted reads are repeated.
tl::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> out);

// Everything from the current position to the end of the file.
tl::expected<std::vector<std::uint8_t>, IoError> read_to_end(int fd);

// Writes all of `bytes`, repeating partial and interrupted writes. A write that
// accepts nothing fails with "failed to write whole buffer".
tl::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

// Copies from the current position of `from` to its end into `to`.
tl::expected<void, IoError> copy_to_end(int from, int to);

}  // namespace rerazuder::platform::fs
