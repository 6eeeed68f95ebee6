#include "core/src/durable_file/directories.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::ScratchDir;

TEST(DurableRootTest, OpensTheCanonicalPathAndKnowsItsIdentity) {
    ScratchDir dir;
    dir.mkdirs("real/db");
    dir.link("real", "alias");

    // A link above the root is resolved into the canonical path.
    auto root = open_durable_root(dir.at("alias/db"));
    ASSERT_TRUE(root.has_value()) << root.error().text();
    EXPECT_EQ(root->path, dir.at("real/db"));
    EXPECT_TRUE(root->sync);

    auto again = open_durable_root(dir.at("real/db"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(root->identity().value(), again->identity().value());
    EXPECT_NE(root->identity().value(), dir.root().identity().value());
}

TEST(DurableRootTest, RefusesARootThatIsALinkOrAFile) {
    ScratchDir dir;
    dir.mkdirs("real");
    dir.link("real", "link");
    dir.write("file", "x");

    // A trailing separator or "." would make the system follow the link.
    for (const char* spelling : {"link", "link/", "link//", "link/.", "link/./"}) {
        auto link = open_durable_root(dir.at(spelling));
        ASSERT_FALSE(link.has_value()) << spelling;
        EXPECT_EQ(link.error().kind(), IoErrorKind::InvalidInput) << spelling;
        EXPECT_EQ(link.error().text(), "invalid argument: refuses reparse point " + dir.at("link")) << spelling;
    }
    auto real = open_durable_root(dir.at("real/"));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->path, dir.at("real"));

    auto file = open_durable_root(dir.at("file"));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text(), "invalid argument: refuses non-directory " + dir.at("file"));

    EXPECT_EQ(open_durable_root(dir.at("missing")).error().kind(), IoErrorKind::NotFound);
}

TEST(CreateDirAllDurableTest, CreatesMissingLevelsAndOpensExistingOnes) {
    ScratchDir dir;
    dir.mkdirs("x");
    DurableDir root = dir.root();

    auto made = create_dir_all_durable(root, "x/y/z");
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->path, dir.at("x/y/z"));
    EXPECT_EQ(dir.names("x/y"), std::vector<std::string>{"z"});

    // Everything exists now: the same call only opens.
    auto again = create_dir_all_durable(root, "x\\y\\z");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->identity().value(), made->identity().value());

    auto opened = open_durable_dir(root, "x/y");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->path, dir.at("x/y"));
    EXPECT_EQ(open_durable_dir(root, "x/nope").error().kind(), IoErrorKind::NotFound);
}

TEST(CreateDirAllDurableTest, NeverWritesBehindALinkOrThroughAFile) {
    ScratchDir dir;
    dir.mkdirs("elsewhere");
    dir.mkdirs("db");
    dir.link(dir.at("elsewhere"), "db/data");
    dir.write("db/file", "x");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    struct Case {
        std::string rel;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"data", "invalid argument: refuses reparse point " + dir.at("db/data")},
        {"data/sub/deeper", "invalid argument: refuses reparse point " + dir.at("db/data")},
        {"file/sub", "invalid argument: refuses non-directory " + dir.at("db/file")},
    };
    for (const Case& c : cases) {
        auto made = create_dir_all_durable(*root, c.rel);
        ASSERT_FALSE(made.has_value()) << c.rel;
        EXPECT_EQ(made.error().kind(), IoErrorKind::InvalidInput) << c.rel;
        EXPECT_EQ(made.error().text(), c.message) << c.rel;

        auto opened = open_durable_dir(*root, c.rel);
        ASSERT_FALSE(opened.has_value()) << c.rel;
        EXPECT_EQ(opened.error().text(), c.message) << c.rel;
    }
    EXPECT_TRUE(dir.names("elsewhere").empty());
}

TEST(CreateDirsDurableTest, MakesTheMissingOnesUnderOneParentAndOpensExistingOnes) {
    ScratchDir dir;
    dir.mkdirs("p/b");
    dir.write("p/b/kept", "x");
    DurableDir root = dir.root();

    auto made = create_dirs_durable(root, "p", {"c", "b", "a"});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ((*made)[0].path, dir.at("p/c"));
    EXPECT_EQ((*made)[1].path, dir.at("p/b"));
    EXPECT_EQ((*made)[2].path, dir.at("p/a"));
    EXPECT_EQ(dir.names("p"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(dir.names("p/b"), std::vector<std::string>{"kept"});
    EXPECT_EQ((*made)[1].identity().value(), open_durable_dir(root, "p/b").value().identity().value());

    // The parent is made as well; a name that is not one directory, or a
    // link, is refused.
    auto fresh = create_dirs_durable(root, "q/r", {"s"});
    ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
    EXPECT_EQ(dir.names("q/r"), std::vector<std::string>{"s"});
    dir.link(dir.at("q"), "p/link");
    for (const char* name : {"x/y", "..", "link"}) {
        auto refused = create_dirs_durable(root, "p", {"d", name});
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidInput) << name;
    }
}

TEST(OpenOrCreateRootDirTest, CreatesEveryMissingLevelBelowTheNearestAncestor) {
    ScratchDir dir;
    dir.mkdirs("data");

    auto root = open_or_create_root_dir(dir.at("data/new/db"));
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_EQ(root->path, dir.at("data/new/db"));
    EXPECT_TRUE(dir.names("data/new/db").empty());

    // An existing root is simply opened.
    auto again = open_or_create_root_dir(dir.at("data/new/db/"));
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->identity().value(), root->identity().value());
}

TEST(OpenOrCreateRootDirTest, ReportsFailuresAsEngineErrors) {
    ScratchDir dir;
    dir.mkdirs("elsewhere");
    dir.link(dir.at("elsewhere"), "link");

    auto through_link = open_or_create_root_dir(dir.at("link"));
    ASSERT_FALSE(through_link.has_value());
    EXPECT_TRUE(through_link.error().is(ErrorKind::Io));
    EXPECT_EQ(through_link.error().message(),
              "io error: invalid argument: refuses reparse point " + dir.at("link"));

    auto no_ancestor = open_or_create_root_dir("nowhere-such/db");
    ASSERT_FALSE(no_ancestor.has_value());
    EXPECT_EQ(no_ancestor.error().message(),
              "not found: no existing ancestor for database root nowhere-such/db");
}

TEST(AbsoluteDirectoryCreationTest, CreatesOnceAndRefusesFiles) {
    ScratchDir dir;
    dir.write("file", "x");

    ASSERT_TRUE(ensure_dir_all_durable(dir.at("a/b/c")).has_value());
    EXPECT_EQ(dir.names("a/b"), std::vector<std::string>{"c"});
    // Existing: nothing created, and no temporary left beside it.
    ASSERT_TRUE(ensure_dir_all_durable(dir.at("a/b/c")).has_value());
    ASSERT_TRUE(ensure_dir_all_durable(dir.at("a/d")).has_value());
    EXPECT_EQ(dir.names("a"), (std::vector<std::string>{"b", "d"}));

    auto made = ensure_dir_all_durable(dir.at("file"));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_EQ(made.error().text(), dir.at("file") + " exists and is not a directory");
    auto nested = ensure_dir_all_durable(dir.at("file"));
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().text(), dir.at("file") + " exists and is not a directory");
}

TEST(SyncDirectoryTest, FlushesExistingDirectoriesOnly) {
    ScratchDir dir;
    dir.mkdirs("a");
    EXPECT_TRUE(sync_directory(dir.at("a")).has_value());
    EXPECT_EQ(sync_directory(dir.at("missing")).error().kind(), IoErrorKind::NotFound);

    DurableDir root = dir.root();
    EXPECT_TRUE(sync_durable_path(root, "a/not-yet-there").has_value());
    EXPECT_EQ(sync_durable_path(root, "missing/x").error().kind(), IoErrorKind::NotFound);
    root.sync = false;
    EXPECT_TRUE(sync_durable_path(root, "missing/x").has_value());
}

}  // namespace
}  // namespace rerazuder::core
