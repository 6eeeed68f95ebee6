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

}  // namespace
}  // namespace rerazuder::core
