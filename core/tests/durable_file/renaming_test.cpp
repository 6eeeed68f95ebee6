#include "core/src/durable_file/removal.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::ScratchDir;

TEST(DurableRenameTest, NeverReplacesUnderARoot) {
    ScratchDir dir;
    dir.write("a/from", "moved");
    dir.write("b/taken", "stays");
    DurableDir root = dir.root();

    ASSERT_TRUE(rename_durable(root, "a/from", "b/to").has_value());
    EXPECT_EQ(dir.read("b/to"), "moved");
    EXPECT_FALSE(dir.has("a/from"));

    auto refused = rename_durable(root, "b/to", "b/taken");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_EQ(dir.read("b/taken"), "stays");
    EXPECT_EQ(dir.read("b/to"), "moved");
}

TEST(DurableRenameTest, BetweenRootsSetsThePublishedFlagOnlyOnSuccess) {
    ScratchDir dir;
    dir.mkdirs("stage/_meta");
    dir.write("stage/_meta/backup.json", "{}");
    dir.mkdirs("dest");
    dir.mkdirs("dest/taken");
    auto source = open_durable_root(dir.path());
    auto target = open_durable_root(dir.at("dest"));
    ASSERT_TRUE(source && target);

    bool published = false;
    ASSERT_FALSE(rename_between_roots(*source, "stage", *target, "taken", published).has_value());
    EXPECT_FALSE(published);

    ASSERT_TRUE(rename_between_roots(*source, "stage", *target, "backup", published).has_value());
    EXPECT_TRUE(published);
    EXPECT_EQ(dir.read("dest/backup/_meta/backup.json"), "{}");
}

TEST(DurableRenameTest, AbsolutePathsNeverReplace) {
    ScratchDir dir;
    dir.write("one", "1");
    dir.write("two", "2");
    dir.write("three", "3");

    EXPECT_EQ(rename_no_replace(dir.at("one"), dir.at("two")).error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_EQ(dir.read("two"), "2");
    ASSERT_TRUE(rename_no_replace(dir.at("three"), dir.at("sub-free")).has_value());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"one", "sub-free", "two"}));
}

}  // namespace
}  // namespace rerazuder::core
