#include "core/src/durable_file/publish.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::bytes_of;
using testing::ScratchDir;

TEST(PublishAtomicTest, CreatesAndCompletelyReplacesTheTarget) {
    ScratchDir dir;
    dir.mkdirs("_meta");
    DurableDir root = dir.root();

    for (const std::string& content : {std::string("a much longer first content"), std::string("short"),
                                       std::string()}) {
        bool published = false;
        auto done = publish_atomic(root, "_meta/target", bytes_of(content), published);
        ASSERT_TRUE(done.has_value()) << done.error().text();
        EXPECT_TRUE(published);
        EXPECT_EQ(dir.read("_meta/target"), content);
        // The temporary is gone: only the target is left.
        EXPECT_EQ(dir.names("_meta"), std::vector<std::string>{"target"});
    }

    root.sync = false;
    ASSERT_TRUE(publish_atomic(root, "_meta\\target", bytes_of("unsynced")).has_value());
    EXPECT_EQ(dir.read("_meta/target"), "unsynced");
}

TEST(PublishAtomicTest, WritesNothingWhenThePathCannotBeReached) {
    ScratchDir dir;
    dir.mkdirs("outside");
    dir.mkdirs("db");
    dir.link(dir.at("outside"), "db/_meta");
    dir.write("db/file", "x");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    struct Case {
        std::string rel;
        IoErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"_meta/target", IoErrorKind::InvalidInput,
         "invalid argument: refuses reparse point " + dir.at("db/_meta")},
        {"file/target", IoErrorKind::InvalidInput,
         "invalid argument: refuses non-directory " + dir.at("db/file")},
        {"missing/target", IoErrorKind::NotFound, ""},
        {"../target", IoErrorKind::InvalidInput, "invalid durable relative path ../target"},
    };
    for (const Case& c : cases) {
        bool published = false;
        auto done = publish_atomic(*root, c.rel, bytes_of("new"), published);
        ASSERT_FALSE(done.has_value()) << c.rel;
        EXPECT_EQ(done.error().kind(), c.kind) << c.rel;
        if (!c.message.empty()) {
            EXPECT_EQ(done.error().text(), c.message);
        }
        EXPECT_FALSE(published);
    }
    EXPECT_TRUE(dir.names("outside").empty());
    EXPECT_EQ(dir.names("db"), (std::vector<std::string>{"_meta", "file"}));
    EXPECT_FALSE(dir.has("target"));
}

TEST(PublishAtomicTest, ReplacesALinkAtTheTargetNameWithoutWritingThroughIt) {
    ScratchDir dir;
    dir.write("outside/victim", "untouched");
    dir.mkdirs("db");
    dir.link(dir.at("outside/victim"), "db/target");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    ASSERT_TRUE(publish_atomic(*root, "target", bytes_of("new")).has_value());
    EXPECT_FALSE(dir.is_link("db/target"));
    EXPECT_EQ(dir.read("db/target"), "new");
    EXPECT_EQ(dir.read("outside/victim"), "untouched");
}

TEST(PublishAtomicTest, WritesIntoTheOpenedDirectoryEvenAfterItsNameIsSwappedForALink) {
    ScratchDir dir;
    dir.mkdirs("outside");
    dir.mkdirs("db/_meta");
    auto root = open_durable_root(dir.at("db"));
    auto meta = open_durable_dir(*root, "_meta");
    ASSERT_TRUE(root && meta);

    std::filesystem::rename(dir.at("db"), dir.at("db.moved"));
    dir.link(dir.at("outside"), "db");
    ASSERT_TRUE(publish_atomic(*root, "_meta/a", bytes_of("a")).has_value());
    std::filesystem::rename(dir.at("db.moved/_meta"), dir.at("db.moved/_meta.moved"));
    dir.link(dir.at("outside"), "db.moved/_meta");
    ASSERT_TRUE(publish_atomic(*meta, "b", bytes_of("b")).has_value());

    EXPECT_EQ(dir.read("db.moved/_meta.moved/a"), "a");
    EXPECT_EQ(dir.read("db.moved/_meta.moved/b"), "b");
    EXPECT_TRUE(dir.names("outside").empty());
    // A new walk from the root now meets the link and refuses it.
    EXPECT_EQ(publish_atomic(*root, "_meta/c", bytes_of("c")).error().text(),
              "invalid argument: refuses reparse point " + dir.at("db/_meta"));
}

TEST(PublishFileAtomicTest, CreatesMissingDirectoriesFirst) {
    ScratchDir dir;
    bool published = false;
    ASSERT_TRUE(publish_file_atomic(dir.at("a/b/settings"), bytes_of("v1"), published).has_value());
    EXPECT_TRUE(published);
    EXPECT_EQ(dir.read("a/b/settings"), "v1");
    ASSERT_TRUE(publish_file_atomic(dir.at("a/b/settings"), bytes_of("v2")).has_value());
    EXPECT_EQ(dir.read("a/b/settings"), "v2");
    EXPECT_EQ(dir.names("a/b"), std::vector<std::string>{"settings"});

    for (const std::string& path : {std::string("/"), dir.at("a/..")}) {
        auto done = publish_file_atomic(path, bytes_of("x"));
        ASSERT_FALSE(done.has_value()) << path;
        EXPECT_EQ(done.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(done.error().text(), path + " has no file name");
    }
}

TEST(PublishFileAtomicTest, RunsTheActionAfterTheRenameAndBeforeTheFlag) {
    ScratchDir dir;
    dir.write("settings", "old");

    bool published = false;
    std::string seen_on_disk;
    bool flag_at_action = true;
    auto done = publish_file_atomic(dir.at("settings"), bytes_of("new"), published, [&] {
        seen_on_disk = dir.read("settings");
        flag_at_action = published;
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(seen_on_disk, "new");
    EXPECT_FALSE(flag_at_action);
    EXPECT_TRUE(published);

    published = false;
    auto missing = publish_file_atomic(dir.at("settings"), bytes_of("newer"), published, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(missing.error().text(), "durable atomic publish callback already consumed");
    EXPECT_FALSE(published);
    EXPECT_EQ(dir.read("settings"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"settings"});
}

}  // namespace
}  // namespace rerazuder::core
