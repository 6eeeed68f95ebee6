#pragma once

// Zeros written into a file's blocks ahead of the data that will overwrite
// them, so that the flushes of those later writes change no metadata of the
// file (neither its length nor its block map): an append-only file flushed
// at every small write otherwise pays a metadata write per flush.

#include <cstdint>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Writes `length` zero bytes at `offset` of the open file, extending it when
// that lies past its end; the descriptor's position does not move. Not
// flushed: the caller's next flush of the file takes them along.
DurableResult<void> write_zeros_at(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace rerazuder::core
