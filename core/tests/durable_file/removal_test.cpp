#include "core/src/durable_file/removal.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::ScratchDir;

// A database tree with links pointing out of it at a directory and a file
// that must survive every removal.
class DurableRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("outside/keep/file", "precious");
        dir_.write("outside/alone", "precious");
        dir_.write("db/t/a", "1");
        dir_.write("db/t/sub/deeper/b", "2");
        dir_.link(dir_.at("outside/keep"), "db/t/dirlink");
        dir_.link(dir_.at("outside/alone"), "db/t/sub/filelink");
        dir_.link(dir_.at("outside/keep"), "db/treelink");
        dir_.write("db/file", "f");
        root_ = *open_durable_root(dir_.at("db"));
    }
    void expect_outside_intact() const {
        EXPECT_EQ(dir_.read("outside/keep/file"), "precious");
        EXPECT_EQ(dir_.read("outside/alone"), "precious");
    }

    ScratchDir dir_;
    DurableDir root_;
};

TEST_F(DurableRemovalTest, RemovesAFileAndRefusesWhatIsNotOne) {
    ASSERT_TRUE(remove_durable_file(root_, "file").has_value());
    EXPECT_FALSE(dir_.has("db/file"));
    EXPECT_TRUE(remove_durable_file(root_, "file").has_value());
    EXPECT_EQ(remove_durable_file(root_, "gone/file").error().kind(), IoErrorKind::NotFound);

    root_.sync = false;  // the flush after a removal does not depend on it
    ASSERT_TRUE(remove_durable_file(root_, "t/a").has_value());
    EXPECT_FALSE(dir_.has("db/t/a"));

    struct Case {
        std::string rel;
        std::string message;
    };
    const std::vector<Case> refused = {
        {"t/sub", "invalid argument: refuses non-regular file " + dir_.at("db/t/sub")},
        {"t/sub/filelink", "invalid argument: refuses reparse point " + dir_.at("db/t/sub/filelink")},
        {"treelink/file", "invalid argument: refuses reparse point " + dir_.at("db/treelink")},
    };
    for (const Case& c : refused) {
        auto removed = remove_durable_file(root_, c.rel);
        ASSERT_FALSE(removed.has_value()) << c.rel;
        EXPECT_EQ(removed.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_EQ(removed.error().text(), c.message);
    }
    EXPECT_TRUE(dir_.has("db/t/sub/deeper/b"));
    EXPECT_TRUE(dir_.is_link("db/t/sub/filelink"));
    expect_outside_intact();
}

TEST_F(DurableRemovalTest, RemovesSeveralFilesOfOneDirectory) {
    dir_.write("db/t/b", "2");
    auto t = open_durable_dir(root_, "t");
    ASSERT_TRUE(t.has_value());
    const std::vector<std::string> names = {"a", "gone", "b"};
    ASSERT_TRUE(remove_durable_files_in(*t, names).has_value());
    EXPECT_EQ(dir_.names("db/t"), (std::vector<std::string>{"dirlink", "sub"}));

    struct Case {
        std::string name;
        std::string message;
    };
    const std::vector<Case> refused = {
        {"dirlink", "invalid argument: refuses reparse point " + dir_.at("db/t/dirlink")},
        {"sub", "invalid argument: refuses non-regular file " + dir_.at("db/t/sub")},
        // Only names of the directory itself: nothing is walked through.
        {"sub/filelink", "invalid durable relative path sub/filelink"},
    };
    for (const Case& c : refused) {
        auto removed = remove_durable_files_in(*t, std::vector<std::string>{c.name});
        ASSERT_FALSE(removed.has_value()) << c.name;
        EXPECT_EQ(removed.error().kind(), IoErrorKind::InvalidInput) << c.name;
        EXPECT_EQ(removed.error().text(), c.message) << c.name;
    }
    EXPECT_TRUE(dir_.is_link("db/t/dirlink"));
    EXPECT_TRUE(dir_.is_link("db/t/sub/filelink"));
    expect_outside_intact();
}

TEST_F(DurableRemovalTest, RemovesATreeAndLinksInsideItAsLinks) {
    ASSERT_TRUE(remove_durable_tree(root_, "t").has_value());
    EXPECT_EQ(dir_.names("db"), (std::vector<std::string>{"file", "treelink"}));
    expect_outside_intact();
    EXPECT_TRUE(remove_durable_tree(root_, "t").has_value());
}

// Empty directories, which have no entry to remove and nothing to flush
// (a commit's staging directory once its run moved out): the tree goes
// all the same, and emptying one alone leaves it in place.
TEST_F(DurableRemovalTest, RemovesEmptyDirectoriesAndEmptiesOneInPlace) {
    std::filesystem::create_directories(dir_.at("db/e/empty"));
    std::filesystem::create_directories(dir_.at("db/alone"));
    ASSERT_TRUE(remove_durable_tree(root_, "e").has_value());
    auto alone = open_durable_dir(root_, "alone");
    ASSERT_TRUE(alone.has_value());
    EXPECT_TRUE(delete_contents_at(alone->handle.get()).has_value());
    EXPECT_EQ(dir_.names("db"), (std::vector<std::string>{"alone", "file", "t", "treelink"}));
    EXPECT_TRUE(dir_.names("db/alone").empty());
}

TEST_F(DurableRemovalTest, RefusesATreeThatIsALinkOrAFile) {
    EXPECT_EQ(remove_durable_tree(root_, "treelink").error().text(),
              "invalid argument: refuses reparse point " + dir_.at("db/treelink"));
    EXPECT_EQ(remove_durable_tree(root_, "file").error().text(),
              "invalid argument: refuses non-directory " + dir_.at("db/file"));
    EXPECT_TRUE(dir_.is_link("db/treelink"));
    EXPECT_TRUE(dir_.has("db/file"));
    expect_outside_intact();
}

// Only an empty directory goes; anything else there is refused and left as
// it was, a link's target untouched.
TEST_F(DurableRemovalTest, RemovesOnlyAnEmptyDirectoryWithoutAFlush) {
    dir_.mkdirs("db/t/empty");
    ASSERT_TRUE(remove_empty_dir_unflushed(root_, "t/empty").has_value());
    EXPECT_FALSE(dir_.has("db/t/empty"));
    EXPECT_TRUE(remove_empty_dir_unflushed(root_, "t/empty").has_value()) << "a missing name is success";

    for (const char* rel : {"t/sub", "t", "t/dirlink", "treelink", "file", "t/a"}) {
        EXPECT_FALSE(remove_empty_dir_unflushed(root_, rel).has_value()) << rel;
    }
    EXPECT_TRUE(dir_.has("db/t/sub/deeper/b"));
    EXPECT_TRUE(dir_.has("db/t/a"));
    EXPECT_TRUE(dir_.has("db/file"));
    EXPECT_TRUE(dir_.is_link("db/t/dirlink"));
    EXPECT_TRUE(dir_.is_link("db/treelink"));
    expect_outside_intact();
}

TEST_F(DurableRemovalTest, RemovesByAbsolutePath) {
    ASSERT_TRUE(remove_durably(dir_.at("db/t")).has_value());
    EXPECT_FALSE(dir_.has("db/t"));
    // A link is removed as a link.
    ASSERT_TRUE(remove_durably(dir_.at("db/treelink")).has_value());
    EXPECT_FALSE(dir_.has("db/treelink"));
    expect_outside_intact();
    // Nothing there: the parent is still flushed and the call succeeds.
    EXPECT_TRUE(remove_durably(dir_.at("db/t")).has_value());
    // A plain file is not a tree.
    auto file = remove_durably(dir_.at("db/file"));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().os_code(), ENOTDIR);
    EXPECT_TRUE(dir_.has("db/file"));
    EXPECT_EQ(remove_durably("/").error().kind(), IoErrorKind::InvalidInput);
}

}  // namespace
}  // namespace rerazuder::core
