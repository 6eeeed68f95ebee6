#pragma once

// Compressed page bodies and the page limit: the most bytes a page's payload
// may decompress to, worked out from the column type and row count, so that
// a damaged size can never make a reader allocate or inflate without bound.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/type_id.h"

namespace rerazuder::core {

inline constexpr uint64_t kMaxPagePayload = 67108864;  // 64 MiB

// Saturating; `algo` is the algo byte with its byte-order bit cleared.
uint64_t page_limit(const TypeId& type, uint64_t rows, uint8_t algo);

// One zstd frame at level 1. Failure: InvalidArgument "zstd compress: {}".
Result<std::vector<uint8_t>> compress_zstd_page(std::span<const uint8_t> payload);
// The same frame appended to `out` (left as it was on failure).
Result<void> append_zstd_frame(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
// The most bytes the frame of a payload of `payload_len` bytes takes.
std::size_t zstd_frame_bound(std::size_t payload_len);
// The same frame written from the start of `out`, which holds at least
// zstd_frame_bound(payload.size()) bytes: a buffer reused frame after frame
// is not cleared for each. Returns the frame's length.
Result<std::size_t> write_zstd_frame(std::span<const uint8_t> payload, std::span<uint8_t> out);
// Both inflaters write the payload from the start of `out` and return its
// length; `out` is only ever lengthened, never cleared, so a buffer reused
// page after page costs no zeroing of bytes the inflater writes anyway. The
// bytes past the returned length are not the page's.
// Never produces more than limit + 1 bytes, nor lengthens `out` past them.
Result<std::size_t> decompress_zstd_page(std::span<const uint8_t> body, uint64_t limit, std::vector<uint8_t>& out);
// A payload of at most 2 GiB as decompress_lz4_page reads it, appended to
// `out`: its u32 little-endian size, then one LZ4 block at the default
// (fastest) acceleration. InvalidArgument "lz4 compress: {}" beyond that size.
Result<void> append_lz4_page(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
// The u32 little-endian size, then one LZ4 block; the size is checked against
// the limit before anything is allocated.
Result<std::size_t> decompress_lz4_page(std::span<const uint8_t> body, uint64_t limit, std::vector<uint8_t>& out);
// The same into room the caller holds: a declared size beyond `out` is
// refused as beyond the limit.
Result<std::size_t> decompress_lz4_page(std::span<const uint8_t> body, std::span<uint8_t> out);

}  // namespace rerazuder::core
