#include "core/src/storage_mode/storage_mode_marker.h"

#include <gtest/gtest.h>

#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Tag>
types::ByteIdentity<Tag> id_from(std::uint8_t first) {
    types::ByteIdentity<Tag> id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

ClusterReplicaMode replica(std::uint8_t database_first = 0x40) {
    return ClusterReplicaMode{id_from<types::ClusterIdTag>(0x00), id_from<types::NodeIdTag>(0x20),
                              id_from<types::DatabaseIdTag>(database_first)};
}

// Recomputes the digest over a hand-made body, as a valid writer would.
Bytes with_digest(const Bytes& body) {
    Bytes file = {'T', 'M', 'O', 'D', 'E', '0', '0', '1'};
    platform::Sha256Digest digest = platform::sha256(body);
    file.insert(file.end(), digest.begin(), digest.end());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(StorageModeMarkerTest, EncodesTheExactLayout) {
    EXPECT_EQ(encode_storage_mode_marker(StandaloneMode{}), with_digest({0x01, 0x00, 0x00}));
    EXPECT_EQ(encode_storage_mode_marker(ServerOwnedStandaloneMode{}), with_digest({0x01, 0x00, 0x01}));

    Bytes body = {0x01, 0x00, 0x02};
    for (std::uint8_t b = 0; b < 0x50; ++b) {
        if (b < 0x10 || (b >= 0x20 && b < 0x30) || b >= 0x40) body.push_back(b);
    }
    Bytes replica_file = encode_storage_mode_marker(replica());
    EXPECT_EQ(replica_file.size(), 91u);
    EXPECT_EQ(replica_file, with_digest(body));
    EXPECT_EQ(encode_storage_mode_marker(StandaloneMode{}).size(), 43u);
}

TEST(StorageModeMarkerTest, DecodesWhatItEncodes) {
    for (const StorageMode& mode :
         {StorageMode(StandaloneMode{}), StorageMode(ServerOwnedStandaloneMode{}), StorageMode(replica())}) {
        auto decoded = decode_storage_mode_marker(encode_storage_mode_marker(mode));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, mode);
    }
    // Replicas differing only in their database id are different modes.
    EXPECT_NE(StorageMode(replica(0x40)), StorageMode(replica(0x41)));
}

TEST(StorageModeMarkerTest, RefusesEachCorruption) {
    Bytes good = encode_storage_mode_marker(StandaloneMode{});
    Bytes wrong_magic = good;
    wrong_magic[7] = '2';
    Bytes changed_body = good;
    changed_body[42] = 1;
    Bytes changed_digest = good;
    changed_digest[8] ^= 0xff;

    Bytes long_standalone_body = {0x01, 0x00, 0x00};
    long_standalone_body.resize(51);

    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "corrupt storage-mode marker: bad magic or truncated header"},
        {"42 bytes", Bytes(good.begin(), good.begin() + 42),
         "corrupt storage-mode marker: bad magic or truncated header"},
        {"wrong magic", wrong_magic, "corrupt storage-mode marker: bad magic or truncated header"},
        {"body changed", changed_body, "corrupt storage-mode marker: checksum mismatch"},
        {"digest changed", changed_digest, "corrupt storage-mode marker: checksum mismatch"},
        {"version 2", with_digest({0x02, 0x00, 0x00}),
         "unsupported storage-mode marker version 2: this build supports version 1 only"},
        {"version 256", with_digest({0x00, 0x01, 0x00}),
         "unsupported storage-mode marker version 256: this build supports version 1 only"},
        {"short replica", with_digest({0x01, 0x00, 0x02}),
         "corrupt storage-mode marker: marker body for cluster replica must be 51 bytes, got 3"},
        {"long standalone", with_digest(long_standalone_body),
         "corrupt storage-mode marker: marker body for standalone must be 3 bytes, got 51"},
        {"server-owned with extra byte", with_digest({0x01, 0x00, 0x01, 0x00}),
         "corrupt storage-mode marker: marker body for server-owned standalone must be 3 bytes, got 4"},
        {"tag 7", with_digest({0x01, 0x00, 0x07}), "corrupt storage-mode marker: unknown storage-mode tag 7"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_storage_mode_marker(c.file);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error().message(), c.message) << c.what;
    }
    auto version = decode_storage_mode_marker(with_digest({0x02, 0x00, 0x00}));
    EXPECT_EQ(version.error().kind(), StorageModeError::Kind::UnsupportedVersion);
    EXPECT_EQ(version.error().found(), 2);
    EXPECT_EQ(version.error().supported(), 1);
}

TEST(StorageModeTest, NamesAndDebugForms) {
    EXPECT_EQ(storage_mode_debug(StandaloneMode{}), "Standalone");
    EXPECT_EQ(storage_mode_debug(ServerOwnedStandaloneMode{}), "ServerOwnedStandalone");
    EXPECT_EQ(storage_mode_debug(replica()),
              "ClusterReplica { cluster_id: ClusterId(000102030405060708090a0b0c0d0e0f), "
              "node_id: NodeId(202122232425262728292a2b2c2d2e2f), "
              "database_id: DatabaseId(404142434445464748494a4b4c4d4e4f) }");
}

}  // namespace
}  // namespace rerazuder::core
