#include "core/src/storage_mode/storage_mode_file.h"

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/storage_mode/storage_mode_marker.h"
#include "platform/src/fs/file_io.h"

namespace rerazuder::core {

tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode(const DurableDir& root) {
    auto exists = durable_path_exists(root, kStorageModeMarkerPath);
    if (!exists) return tl::unexpected(StorageModeError::io(exists.error()));
    if (!*exists) return std::nullopt;

    auto fd = open_durable_file_for_read(root, kStorageModeMarkerPath);
    if (!fd) return tl::unexpected(StorageModeError::io(fd.error()));
    const platform::FileDamage marker{join_path(root.path, std::string(kStorageModeMarkerPath)), std::nullopt};
    using Refusal = platform::fs::BoundedReadError::Kind;
    auto bytes = platform::fs::read_whole_file_bounded(fd->get(), kStorageModeMarkerMaxBytes);
    if (!bytes) {
        const platform::fs::BoundedReadError& refusal = bytes.error();
        if (refusal.kind == Refusal::Io) return tl::unexpected(StorageModeError::io(*refusal.io));
        const std::string text =
            refusal.kind == Refusal::OverLimit
                ? fmt::format("marker of {} bytes exceeds the {}-byte limit", refusal.file_size, kStorageModeMarkerMaxBytes)
                : std::string("marker length changed while reading");
        return tl::unexpected(StorageModeError::corrupt(text).in_file(marker));
    }
    auto mode = decode_storage_mode_marker(*bytes);
    if (!mode) return tl::unexpected(std::move(mode.error()).in_file(marker));
    return *mode;
}

tl::expected<void, StorageModeError> check_storage_mode(const std::optional<StorageMode>& existing,
                                                        const StorageMode& requested) {
    if (!existing || *existing == requested) return {};
    return tl::unexpected(StorageModeError::conflict(fmt::format(
        "existing marker {} disagrees with requested mode {}; in-place storage-mode conversion "
        "is not supported (spec 5.2)",
        storage_mode_debug(*existing), storage_mode_debug(requested))));
}

tl::expected<void, StorageModeError> ensure_storage_mode(const DurableDir& root,
                                                         const StorageMode& requested) {
    auto existing = read_storage_mode(root);
    if (!existing) return tl::unexpected(existing.error());
    if (!*existing) {
        auto meta = create_dir_all_durable(root, "_meta");
        if (!meta) return tl::unexpected(StorageModeError::io(meta.error()));
        auto published = publish_atomic(root, kStorageModeMarkerPath,
                                        encode_storage_mode_marker(requested));
        if (!published) return tl::unexpected(StorageModeError::io(published.error()));
        return {};
    }
    return check_storage_mode(*existing, requested);
}

}  // namespace rerazuder::core
