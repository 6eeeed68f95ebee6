#pragma once

// Reading and ensuring _meta/storage-mode under a database root.

#include <cstdint>
#include <optional>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/src/storage_mode/storage_mode_error.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

inline constexpr std::string_view kStorageModeMarkerPath = "_meta/storage-mode";
// A marker is 43 or 91 bytes; a larger file is refused as corrupt before it
// is read into memory (the room above 91 lets the decoder name what is wrong
// with a marker that is only a little too long).
inline constexpr std::uint64_t kStorageModeMarkerMaxBytes = 4096;

// Nothing when the directory has no marker (a missing _meta included).
tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode(const DurableDir& root);

// Whether a root whose marker reads `existing` may be opened in `requested`:
// no marker, or one that holds `requested`; Conflict otherwise. Writes
// nothing, so an open can refuse before it publishes anything.
tl::expected<void, StorageModeError> check_storage_mode(const std::optional<StorageMode>& existing,
                                                        const StorageMode& requested);

// Writes `requested` when the directory has no marker; otherwise succeeds only
// if the marker already holds `requested` (Conflict if not). A present marker
// is never rewritten, whatever its content.
tl::expected<void, StorageModeError> ensure_storage_mode(const DurableDir& root,
                                                         const StorageMode& requested);

}  // namespace rerazuder::core
