/*
 * Builds backup manifests over a scratch directory and checks what they hold and when they are
 * refused. Tests write files under the fixture's directory first and then call its helper, which
 * opens that directory anew and passes on the fixture's cancellation scope. The manifest draws on
 * the listed paths and also on the database's own files there, so writing or damaging those
 * changes the outcome.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/catalog/backup_description.h"
#include "core/src/durable_file/directories.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using testing::ScratchDir;

class BackupDescriptionTest : public ::testing::Test {
protected:
    Result<BackupManifest> describe(const std::vector<std::string>& paths, const CatalogKey* key = nullptr) {
        auto root = open_durable_root(dir.path());
        EXPECT_TRUE(root);
        return build_backup_manifest(*root, 7, paths, scope, key);
    }

    ScratchDir dir;
    CancellationScope scope = new_cancellation_scope(std::nullopt);
};

TEST_F(BackupDescriptionTest, FilesAreSortedOnceWithTheirDigests) {
    dir.write("b/x", "abc");
    dir.write("a", "");
    // Four paths give three entries: b//x and b/x count as one, under the spelling given first,
    // while ./a and a stay apart.
    auto manifest = describe({"b//x", "a", "./a", "b/x"});
    ASSERT_TRUE(manifest) << manifest.error().message();
    ASSERT_EQ(manifest->files.size(), 3u);
    EXPECT_EQ(manifest->files[0].path, "./a");
    EXPECT_EQ(manifest->files[1].path, "a");
    EXPECT_EQ(manifest->files[2], (BackupFileEntry{"b//x", 3,
                                                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
    EXPECT_EQ(backup_total_bytes(*manifest), 3u);
    EXPECT_EQ(manifest->epoch, 7u);
    EXPECT_GT(manifest->created_unix_nanos, 0u);
    EXPECT_FALSE(manifest->database_id);
    EXPECT_EQ(manifest->catalog_version, 0u);
    EXPECT_FALSE(manifest->encryption);

    // A path that climbs above the root, starts at the file system's root or is empty is refused,
    // and the message quotes it as given.
    for (const std::string bad : {"../a", "/etc/passwd", "", "a/../../b"}) {
        auto refused = describe({bad});
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message(), "invalid argument: invalid backup path " + bad);
    }
}

TEST_F(BackupDescriptionTest, IdentityCatalogVersionAndEncryption) {
    // The 100-byte identity is reported as 33, so the count stops one past the expected length. 32
    // zero bytes have the right length and are refused all the same.
    for (const auto& [content, got] : std::vector<std::pair<std::string, int>>{
             {std::string(31, 'x'), 31}, {std::string(100, 'x'), 33}, {std::string(32, '\0'), 32}}) {
        dir.write("_meta/replication_id", content);
        auto refused = describe({});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  fmt::format("invalid database replication identity length: got {}, expected 32 nonzero bytes", got));
    }
    dir.write("_meta/replication_id", std::string(16, '\x01') + std::string(16, '\x02'));
    // An empty keys file is enough for the manifest to carry an encryption entry; without the
    // file, the first test gets none.
    dir.write("_meta/keys", "");
    Catalog catalog;
    catalog.catalog_version = 12;
    ASSERT_TRUE(save_catalog_in_root(dir.root(), catalog, nullptr));
    auto manifest = describe({});
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->database_id->front(), 1);
    EXPECT_EQ(manifest->catalog_version, 12u);
    EXPECT_EQ(manifest->encryption, BackupEncryption{});

    CatalogKey key{};
    ASSERT_TRUE(save_catalog_in_root(dir.root(), catalog, &key));
    EXPECT_EQ(describe({}, &key)->catalog_version, 12u);
    // Sealed and no key, or damaged: an error, never version 0.
    EXPECT_FALSE(describe({}));
    // The text opens with the plain framing's magic, so it counts as a damaged plain catalog, and
    // the error carries the file's path.
    dir.write("CATALOG", "TERVACAT damaged");
    auto damaged = describe({});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind(), ErrorKind::ChecksumMismatch) << damaged.error().message();
    ASSERT_NE(damaged.error().damage(), nullptr);
    EXPECT_EQ(damaged.error().damage()->path, dir.at("CATALOG"));
}

TEST_F(BackupDescriptionTest, ACancelledScopeStops) {
    dir.write("a", "x");
    // The file exists and would otherwise be described, so the error has to come from the scope.
    scope.cancel(CancellationReason::ClientRequest);
    auto cancelled = describe({"a"});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace rerazuder::core
