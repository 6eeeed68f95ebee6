#include "core/src/storage_mode/storage_mode_marker.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

constexpr std::string_view kMagic = "TMODE001";
constexpr std::size_t kDigestOffset = 8;
constexpr std::size_t kBodyOffset = 40;
constexpr std::size_t kShortBody = 3;
constexpr std::size_t kReplicaBody = 3 + 48;

template <class Tag>
types::ByteIdentity<Tag> identity_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    types::ByteIdentity<Tag> id;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), id.bytes.size(), id.bytes.begin());
    return id;
}

}  // namespace

std::vector<std::uint8_t> encode_storage_mode_marker(const StorageMode& mode) {
    platform::BinaryWriter writer;
    writer.put_u16(kStorageModeMarkerVersion);
    writer.put_u8(static_cast<std::uint8_t>(mode.index()));
    if (const auto* replica = std::get_if<ClusterReplicaMode>(&mode)) {
        writer.put_raw(replica->cluster_id.bytes);
        writer.put_raw(replica->node_id.bytes);
        writer.put_raw(replica->database_id.bytes);
    }
    const std::vector<std::uint8_t> body = writer.take();
    platform::Sha256Digest digest = platform::sha256(body);

    std::vector<std::uint8_t> file(kBodyOffset + body.size());
    std::copy(kMagic.begin(), kMagic.end(), file.begin());
    std::copy(digest.begin(), digest.end(), file.begin() + kDigestOffset);
    std::copy(body.begin(), body.end(), file.begin() + kBodyOffset);
    return file;
}

tl::expected<StorageMode, StorageModeError> decode_storage_mode_marker(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= kBodyOffset + 2 ||
        !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return tl::unexpected(StorageModeError::corrupt("bad magic or truncated header"));
    }
    std::span<const std::uint8_t> body = bytes.subspan(kBodyOffset);
    platform::Sha256Digest digest = platform::sha256(body);
    if (!std::equal(digest.begin(), digest.end(), bytes.begin() + kDigestOffset)) {
        return tl::unexpected(StorageModeError::corrupt("checksum mismatch"));
    }
    const auto version = platform::load_le<std::uint16_t>(body);
    if (version != kStorageModeMarkerVersion) {
        return tl::unexpected(
            StorageModeError::unsupported_version(version, kStorageModeMarkerVersion));
    }

    std::uint8_t tag = body[2];
    StorageMode mode;
    switch (tag) {
        case 0: mode = StandaloneMode{}; break;
        case 1: mode = ServerOwnedStandaloneMode{}; break;
        case 2: mode = ClusterReplicaMode{}; break;
        default:
            return tl::unexpected(
                StorageModeError::corrupt(fmt::format("unknown storage-mode tag {}", tag)));
    }
    std::size_t needed = tag == 2 ? kReplicaBody : kShortBody;
    if (body.size() != needed) {
        return tl::unexpected(StorageModeError::corrupt(
            fmt::format("marker body for {} must be {} bytes, got {}", storage_mode_name(mode),
                        needed, body.size())));
    }
    if (tag == 2) {
        mode = ClusterReplicaMode{identity_at<types::ClusterIdTag>(body, 3),
                                  identity_at<types::NodeIdTag>(body, 19),
                                  identity_at<types::DatabaseIdTag>(body, 35)};
    }
    return mode;
}

namespace {

// The marker at `rel` under `dir`. One open answers whether it is there: a
// missing file (or a missing directory on the way) is no marker, and a link
// or an object of another kind is refused by the open as by a probe.
tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode_at(const DurableDir& dir,
                                                                                std::string_view rel) {
    auto fd = open_durable_file_for_read(dir, rel);
    if (!fd) {
        if (fd.error().kind() == platform::IoErrorKind::NotFound) return std::nullopt;
        return tl::unexpected(StorageModeError::io(fd.error()));
    }
    const platform::FileDamage marker{join_path(dir.path, rel), std::nullopt};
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

}  // namespace

tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode(const DurableDir& root) {
    return read_storage_mode_at(root, kStorageModeMarkerPath);
}

tl::expected<std::optional<StorageMode>, StorageModeError> read_storage_mode(const MetaDir& meta) {
    return read_storage_mode_at(meta.dir, name_in_meta(kStorageModeMarkerPath));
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
        auto published = publish_atomic_with_deferred(root, kStorageModeMarkerPath,
                                                      encode_storage_mode_marker(requested));
        if (!published) return tl::unexpected(StorageModeError::io(published.error()));
        return {};
    }
    return check_storage_mode(*existing, requested);
}

}  // namespace rerazuder::core
