#pragma once

// The bytes of _meta/storage-mode (integers little-endian):
//   0  8   magic "TMODE001"
//   8  32  SHA-256 of the body (bytes 40 to the end)
//   40 2   body: format version, always 1
//   42 1   body: mode tag (the StorageMode alternative's index)
//   43 48  body, cluster replica only: cluster id, node id, database id
// 43 bytes in all for the two stand-alone modes, 91 for a cluster replica.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/storage_mode/storage_mode.h"
#include "core/src/storage_mode/storage_mode_error.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

inline constexpr std::uint16_t kStorageModeMarkerVersion = 1;

std::vector<std::uint8_t> encode_storage_mode_marker(const StorageMode& mode);

// Checks in order: length and magic, digest, version, tag and body length.
tl::expected<StorageMode, StorageModeError> decode_storage_mode_marker(
    std::span<const std::uint8_t> bytes);

}  // namespace rerazuder::core
