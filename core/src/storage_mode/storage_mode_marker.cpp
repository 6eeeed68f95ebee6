#include "core/src/storage_mode/storage_mode_marker.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "platform/src/binary_codec.h"
#include "platform/src/hash/sha256.h"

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

}  // namespace rerazuder::core
