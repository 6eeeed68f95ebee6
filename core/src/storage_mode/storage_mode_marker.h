#pragma once

// The bytes of _meta/storage-mode: a magic, the SHA-256 of the body, and the
// body (format version, mode tag, and for a cluster replica its cluster,
// node and database ids). The byte layout is written once, in
// docs/formats.md ("Storage-mode marker"); this file encodes and checks it.
//
// 43 bytes in all for the two stand-alone modes, 91 for a cluster replica.
//

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/storage_mode/storage_mode.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

inline constexpr std::uint16_t kStorageModeMarkerVersion = 1;

std::vector<std::uint8_t> encode_storage_mode_marker(const StorageMode& mode);

// Checks in order: length and magic, digest, version, tag and body length.
tl::expected<StorageMode, StorageModeError> decode_storage_mode_marker(
    std::span<const std::uint8_t> bytes);

// Reading and ensuring _meta/storage-mode under a database root.

inline constexpr std::string_view kStorageModeMarkerPath = "_meta/storage-mode";
// A marker is 43 or 91 bytes; a larger file is refused as corrupt before it
// is read into memory (the room above 91 lets the decoder name what is wrong
// with a marker that is only a little too long).
inline constexpr std::uint64_t kStorageModeMarkerMaxBytes = 4096;

// Nothing when the directory has no marker (a missing _meta included).
tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode(const DurableDir& root);
// The same through the open's `_meta`.
tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode(const MetaDir& meta);

// Whether a root whose marker reads `existing` may be opened in `requested`:
// no marker, or one that holds `requested`; Conflict otherwise. Writes
// nothing, so an open can refuse before it publishes anything.
tl::expected<void, StorageModeError> check_storage_mode(const std::optional<StorageMode>& existing,
                                                        const StorageMode& requested);

// Writes `requested` when the directory has no marker; otherwise succeeds only
// if the marker already holds `requested` (Conflict if not). A present marker
// is never rewritten, whatever its content. Under this thread's deferral of
// files (a creation laying out its files), a new marker is named right
// after that deferral's next round, once its content is whole.
tl::expected<void, StorageModeError> ensure_storage_mode(const DurableDir& root,
                                                         const StorageMode& requested);

}  // namespace rerazuder::core
