
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/storage_mode/storage_mode_marker.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

ClusterReplicaMode replica(std::uint8_t fill) {
    ClusterReplicaMode mode;
    mode.cluster_id.bytes.fill(fill);
    mode.node_id.bytes.fill(static_cast<std::uint8_t>(fill + 1));
    mode.database_id.bytes.fill(static_cast<std::uint8_t>(fill + 2));
    return mode;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(StorageModeFileTest, EnsureWritesOnceAndNeverConverts) {
    ScratchDir dir;
    DurableDir root = dir.root();
    ASSERT_EQ(read_storage_mode(root).value(), std::nullopt);

    ASSERT_TRUE(ensure_storage_mode(root, ServerOwnedStandaloneMode{}).has_value());
    const std::string marker = dir.at("_meta/storage-mode");
    const std::string written = dir.read("_meta/storage-mode");
    EXPECT_EQ(written.size(), 43u);
    EXPECT_EQ(read_storage_mode(root).value(), StorageMode(ServerOwnedStandaloneMode{}));

    // The same mode again writes nothing: the file is the very same one.
    ino_t inode = inode_of(marker);
    ASSERT_TRUE(ensure_storage_mode(root, ServerOwnedStandaloneMode{}).has_value());
    EXPECT_EQ(inode_of(marker), inode);

    auto conflict = ensure_storage_mode(root, StandaloneMode{});
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error().kind(), StorageModeError::Kind::Conflict);
    EXPECT_EQ(conflict.error().message(),
              "storage-mode conflict: existing marker ServerOwnedStandalone disagrees with requested "
              "mode Standalone; in-place storage-mode conversion is not supported (spec 5.2)");
    EXPECT_EQ(inode_of(marker), inode);
    EXPECT_EQ(dir.read("_meta/storage-mode"), written);
    EXPECT_EQ(dir.names("_meta"), std::vector<std::string>{"storage-mode"});
}

TEST(StorageModeFileTest, ACorruptMarkerIsReportedAndLeftAlone) {
    ScratchDir dir;
    auto good = encode_storage_mode_marker(StandaloneMode{});
    std::string corrupt(good.begin(), good.end());
    corrupt[41] = 7;
    dir.write("_meta/storage-mode", corrupt);
    DurableDir root = dir.root();

    auto read = read_storage_mode(root);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "corrupt storage-mode marker: checksum mismatch");
    EXPECT_FALSE(ensure_storage_mode(root, StandaloneMode{}).has_value());
    EXPECT_EQ(dir.read("_meta/storage-mode"), corrupt);
}

TEST(StorageModeFileTest, AnOversizedMarkerIsRefusedBeforeItIsRead) {
    for (std::uint64_t size : {kStorageModeMarkerMaxBytes, kStorageModeMarkerMaxBytes + 1}) {
        ScratchDir dir;
        dir.write("_meta/storage-mode", "");
        std::filesystem::resize_file(dir.at("_meta/storage-mode"), size);
        auto read = read_storage_mode(dir.root());
        ASSERT_FALSE(read.has_value()) << size;
        EXPECT_EQ(read.error().kind(), StorageModeError::Kind::Corrupt);
        // At the limit the (all-zero) file is read and fails its magic.
        EXPECT_EQ(read.error().message(), size > kStorageModeMarkerMaxBytes
                                              ? "corrupt storage-mode marker: marker of 4097 bytes exceeds the "
                                                "4096-byte limit"
                                              : "corrupt storage-mode marker: bad magic or truncated header");
        ASSERT_NE(read.error().damage(), nullptr);
        EXPECT_EQ(read.error().damage()->path, dir.at("_meta/storage-mode"));
    }
}

TEST(StorageModeFileTest, AMarkerBehindALinkIsAnIoErrorAndNothingIsWritten) {
    ScratchDir dir;
    dir.mkdirs("elsewhere");
    dir.mkdirs("db");
    dir.link(dir.at("elsewhere"), "db/_meta");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    auto ensured = ensure_storage_mode(*root, StandaloneMode{});
    ASSERT_FALSE(ensured.has_value());
    EXPECT_EQ(ensured.error().kind(), StorageModeError::Kind::Io);
    EXPECT_EQ(ensured.error().message(),
              "io error: invalid argument: refuses reparse point " + dir.at("db/_meta"));
    EXPECT_TRUE(dir.names("elsewhere").empty());
}

TEST(StorageModeErrorTest, EveryKindRendersItsMessage) {
    struct Case {
        StorageModeError error;
        StorageModeError::Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {StorageModeError::replica_of_cluster(replica(0x21)), StorageModeError::Kind::ReplicaOfCluster,
         "database is a replica of cluster 21212121212121212121212121212121 node "
         "22222222222222222222222222222222 database 23232323232323232323232323232323: only "
         "the cluster node runtime may open it (Database::open_cluster_replica), or open it "
         "read-only with OpenOptions::offline_validation"},
        {StorageModeError::identity_mismatch("expected Standalone"), StorageModeError::Kind::IdentityMismatch,
         "storage-mode identity mismatch: expected Standalone"},
        {StorageModeError::corrupt("checksum mismatch"), StorageModeError::Kind::Corrupt,
         "corrupt storage-mode marker: checksum mismatch"},
        {StorageModeError::unsupported_version(3, 1), StorageModeError::Kind::UnsupportedVersion,
         "unsupported storage-mode marker version 3: this build supports version 1 only"},
        {StorageModeError::conflict("two writers"), StorageModeError::Kind::Conflict,
         "storage-mode conflict: two writers"},
        {StorageModeError::io(platform::IoError::with_kind(platform::IoErrorKind::Other, "disk full")),
         StorageModeError::Kind::Io, "io error: disk full"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
        // Naming the marker changes no message.
        EXPECT_EQ(StorageModeError(c.error).in_file({"/db/_meta/STORAGE_MODE", std::nullopt}).message(), c.message);
    }
}

TEST(StorageModeOpenTest, ReplicaChecksAndEngineErrors) {
    const ClusterReplicaMode mine = replica(0x11);
    EXPECT_TRUE(check_cluster_replica_marker(StorageMode(mine), mine).has_value());
    EXPECT_EQ(check_cluster_replica_marker(std::nullopt, mine).error().message(),
              "storage-mode identity mismatch: expected a ClusterReplica marker; directory has none");
    EXPECT_EQ(check_cluster_replica_marker(StorageMode(StandaloneMode{}), mine).error().message(),
              "storage-mode identity mismatch: expected " + storage_mode_debug(mine) +
                  ", marker holds Standalone");

    EXPECT_TRUE(refuse_cluster_replica_marker(std::nullopt).has_value());
    EXPECT_TRUE(refuse_cluster_replica_marker(StorageMode(StandaloneMode{})).has_value());
    auto refused = refuse_cluster_replica_marker(StorageMode(mine));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "database is a replica of cluster 11111111111111111111111111111111 node "
              "12121212121212121212121212121212 database 13131313131313131313131313131313: only "
              "the cluster node runtime may open it (Database::open_cluster_replica), or open it "
              "read-only with OpenOptions::offline_validation");

    struct Case {
        StorageModeError error;
        ErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {StorageModeError::corrupt("checksum mismatch"), ErrorKind::CorruptWal,
         "corrupt wal record at offset 0: storage-mode marker: checksum mismatch"},
        {StorageModeError::unsupported_version(2, 1), ErrorKind::UnsupportedStorageVersion,
         "unsupported storage-mode marker storage version 2: this build supports version 1 only; "
         "recreate the database or export data using the engine version that created it"},
        {StorageModeError::io(platform::IoError::from_errno(ENOENT)), ErrorKind::Io,
         "io error: No such file or directory (os error 2)"},
        {StorageModeError::conflict("x"), ErrorKind::InvalidArgument,
         "invalid argument: storage-mode conflict: x"},
        {refused.error(), ErrorKind::InvalidArgument, "invalid argument: " + refused.error().message()},
    };
    for (const Case& c : cases) {
        Error engine = storage_mode_error_to_engine_error(c.error);
        EXPECT_EQ(engine.kind(), c.kind);
        EXPECT_EQ(engine.message(), c.message);
    }
}

}  // namespace
}  // namespace rerazuder::core
