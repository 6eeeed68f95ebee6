#include "core/src/lease/canonical_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;

TEST(CanonicalRoot, SpellingsOfAnExistingRootResolveToOnePathAndItsParent) {
    testing::ScratchDir dir;
    dir.mkdirs("real/db");
    dir.link(dir.at("real"), "alias");
    const std::string relative =
        std::filesystem::relative(dir.at("real/db"), std::filesystem::current_path()).string();
    for (const std::string& spelling :
         {dir.at("real/db"), dir.at("real//./db/"), dir.at("real/db/../db"), dir.at("alias/db"), relative}) {
        SCOPED_TRACE(spelling);
        auto root = resolve_canonical_root(spelling);
        ASSERT_TRUE(root.has_value()) << root.error().text();
        EXPECT_EQ(root->root_path, dir.at("real/db"));
        EXPECT_EQ(root->lock_directory, dir.at("real"));
    }
}

TEST(CanonicalRoot, AMissingRootHangsBelowItsNearestExistingAncestor) {
    testing::ScratchDir dir;
    dir.mkdirs("real");
    dir.link(dir.at("real"), "alias");
    auto root = resolve_canonical_root(dir.at("alias/a/./b//c"));
    ASSERT_TRUE(root.has_value()) << root.error().text();
    EXPECT_EQ(root->root_path, dir.at("real/a/b/c"));
    EXPECT_EQ(root->lock_directory, dir.at("real"));
}

TEST(CanonicalRoot, PathsWithoutAUsableParentAreRefused) {
    testing::ScratchDir dir;
    struct Case {
        std::string path;
        IoErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"/", IoErrorKind::InvalidInput, "database root must have a parent directory"},
        {dir.at("missing/.."), IoErrorKind::NotFound,
         "no existing ancestor for database root " + dir.at("missing/..")},
        {dir.at("missing/../db"), IoErrorKind::NotFound,
         "no existing ancestor for database root " + dir.at("missing/../db")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto root = resolve_canonical_root(c.path);
        ASSERT_FALSE(root.has_value());
        EXPECT_EQ(root.error().kind(), c.kind);
        EXPECT_EQ(root.error().text(), c.text);
    }
}

}  // namespace
}  // namespace rerazuder::core
