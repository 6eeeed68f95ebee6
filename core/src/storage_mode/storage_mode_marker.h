#pragma once

// The bytes of _meta/storage-mode: a magic, the SHA-256 of the body, and the
// body (format version, mode tag, and for a cluster replica its cluster,
// node and database ids). The byte layout is written once, in
// docs/formats.md ("Storage-mode marker"); this file encodes and checks it.
//
// 43 bytes in all for the two stand-alone modes, 91 for a cluster replica.
//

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
