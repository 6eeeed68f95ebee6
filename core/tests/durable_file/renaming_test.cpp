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
    auto refused = rename_between_roots(*source, "stage", *target, "taken", published);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_FALSE(published);
    EXPECT_TRUE(dir.has("stage/_meta/backup.json"));

    ASSERT_TRUE(rename_between_roots(*source, "stage", *target, "backup", published).has_value());
    EXPECT_TRUE(published);
    EXPECT_EQ(dir.read("dest/backup/_meta/backup.json"), "{}");
}

// Plain names directly in the root: the root itself is the directory both
// entries live in.
TEST(DurableRenameTest, NeverReplacesAFileBesideIt) {
    ScratchDir dir;
    dir.write("one", "1");
    dir.write("two", "2");
    dir.write("three", "3");
    DurableDir root = dir.root();

    EXPECT_EQ(rename_durable(root, "one", "two").error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_EQ(dir.read("two"), "2");
    ASSERT_TRUE(rename_durable(root, "three", "sub-free").has_value());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"one", "sub-free", "two"}));
}

}  // namespace
}  // namespace rerazuder::core
