/*
 * Checks the byte totals that tree_bytes gives for a tree under a DurableDir, and how its walk is
 * steered. The rules choose whether links add their own size and whether a directory that cannot
 * be listed is an error, while a check callback sees the progress and can end the walk. The
 * fixture supplies a tree with links leading out of it, and the last test makes its own with a
 * locked directory.
 */
#include "core/src/durable_file/tree_sizes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

// Returning true lets the walk continue, so this check never stops it.
const TreeWalkCheck kGoOn = [](std::uint64_t, std::uint64_t) { return true; };

TreeSizeRules rules(TreeSizeRules::Links links, TreeSizeRules::Unlistable unlistable) {
    return TreeSizeRules{.links = links, .unlistable = unlistable};
}

// Uses lstat so that the link is measured and not its target. The size depends on the scratch path
// the link holds, so it is read at run time instead of being written into the cases.
std::uint64_t link_size(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_size);
}

// A tree whose link points at a large file and at a directory outside it:
// neither target may count, under either rule.
class TreeSizesTest : public ::testing::Test {
protected:
    void SetUp() override {
        outside_.write("big", std::string(100000, 'x'));
        outside_.mkdirs("d");
        outside_.write("d/more", std::string(5000, 'y'));
        dir_.write("a", std::string(4000, 'a'));
        dir_.write("sub/b", std::string(97, 'b'));
        dir_.mkdirs("sub/empty/deeper");
        dir_.write("sub/empty/deeper/c", "c");
        dir_.link(outside_.at("big"), "sub/filelink");
        dir_.link(outside_.at("d"), "dirlink");
        root_ = dir_.root();
    }

    // A scratch directory of its own, so the link targets lie outside root_ and could only be
    // counted by following a link.
    ScratchDir outside_;
    ScratchDir dir_;
    DurableDir root_;
};

TEST_F(TreeSizesTest, LinksAreCountedAsThemselvesOrNotAtAllNeverFollowed) {
    const std::uint64_t files = 4000 + 97 + 1;
    const std::uint64_t links = link_size(dir_.at("sub/filelink")) + link_size(dir_.at("dirlink"));
    struct Case {
        std::string rel;
        TreeSizeRules::Links links;
        std::uint64_t expected;
    };
    // "sub" is 97 + 1 = 98 bytes. The starting path may also be a file, which counts as itself, or
    // a link, which is not followed even there; a path that does not exist adds up to 0 without an
    // error.
    const std::vector<Case> cases = {
        {"", TreeSizeRules::Links::Nothing, files},
        {".", TreeSizeRules::Links::OwnSize, files + links},
        {"sub", TreeSizeRules::Links::Nothing, 98},
        {"sub/b", TreeSizeRules::Links::Nothing, 97},
        {"dirlink", TreeSizeRules::Links::Nothing, 0},
        {"missing", TreeSizeRules::Links::Nothing, 0},
        {"missing/below", TreeSizeRules::Links::OwnSize, 0},
    };
    for (const Case& c : cases) {
        auto bytes = tree_bytes(root_, c.rel, rules(c.links, TreeSizeRules::Unlistable::Fails), kGoOn);
        ASSERT_TRUE(bytes) << c.rel << ": " << bytes.error().text;
        EXPECT_EQ(*bytes, c.expected) << c.rel;
    }
}

TEST_F(TreeSizesTest, TheCheckSeesWalkAndDirectoryPositionsAndStopsTheWalk) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const TreeWalkCheck record = [&](std::uint64_t walk, std::uint64_t in_dir) {
        seen.emplace_back(walk, in_dir);
        return true;
    };
    ASSERT_TRUE(tree_bytes(root_, "sub", rules(TreeSizeRules::Links::Nothing, TreeSizeRules::Unlistable::Fails),
                           record));
    // sub holds b, empty, filelink; empty holds deeper; deeper holds c.
    ASSERT_EQ(seen.size(), 5U);
    // The first number counts entries over the whole walk, 0 to 4, without starting again in a
    // subdirectory.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].first, i);
    // The second number is the position within one directory: the last entry seen is the fifth of
    // the walk and yet at 0.
    EXPECT_EQ(seen.back().second, 0U);

    std::uint64_t calls = 0;
    const TreeWalkCheck stop_third = [&](std::uint64_t walk, std::uint64_t) {
        ++calls;
        // Accepts positions 0 and 1 and refuses 2, so exactly three calls are expected; a fourth
        // would mean the walk went on after a refusal.
        return walk < 2;
    };
    auto stopped =
        tree_bytes(root_, "", rules(TreeSizeRules::Links::Nothing, TreeSizeRules::Unlistable::Fails), stop_third);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().step, TreeWalkFailure::Step::Stopped);
    EXPECT_EQ(calls, 3U);
}

TEST(TreeSizesUnlistable, AnUnlistableDirectoryAddsNothingOrFailsByTheRule) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    ScratchDir dir;
    dir.write("kept", "12345");
    dir.write("locked/hidden", std::string(1000, 'h'));
    ASSERT_EQ(::chmod(dir.at("locked").c_str(), 0), 0);
    const DurableDir root = dir.root();
    auto quiet = tree_bytes(root, "", rules(TreeSizeRules::Links::OwnSize, TreeSizeRules::Unlistable::AddsNothing),
                            kGoOn);
    auto strict =
        tree_bytes(root, "", rules(TreeSizeRules::Links::Nothing, TreeSizeRules::Unlistable::Fails), kGoOn);
    // Restored before the results are examined, since a failing ASSERT returns at once and would
    // leave the directory locked when the scratch tree is cleaned up.
    ASSERT_EQ(::chmod(dir.at("locked").c_str(), 0700), 0);
    ASSERT_TRUE(quiet);
    // Only the 5 bytes of kept; the 1000 bytes in locked are left out without an error.
    EXPECT_EQ(*quiet, 5U);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().step, TreeWalkFailure::Step::Listing);
    EXPECT_EQ(strict.error().path, dir.at("locked"));
    EXPECT_FALSE(strict.error().text.empty());
}

}  // namespace
}  // namespace rerazuder::core
