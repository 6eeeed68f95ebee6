#include "core/src/backup/tree_copy.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(TreeCopy, ExclusionsCompareWholeComponents) {
    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"_meta/.lock", true},
        {"_meta/replica", true},
        {"_meta/repl_epoch", true},
        {"_meta/backup.json", true},
        {"_meta/.wal-head-v1.spare", true},
        {"_meta/wal-head-v1", false},
        {"_meta//backup.json", true},
        {"_meta/backup.json.old", false},
        {"_meta/keys", false},
        {"other/_meta/.lock", false},
        {"_txn/1", true},
        {"tables/3/_cache/e1", true},
        {"_meta/backup-pins/1-2/3-4.sr", true},
        {"tables/3/_rcache/e1.tlcp", true},
        {"tables/3/_cache_old/e1", false},
        {"CATALOG", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded_from_backup(c.path), c.excluded) << c.path;
}

// Byte order at every level; exclusions, the caller's skips and sorted runs
// directly in `_runs` left out; contents carried over.
TEST(TreeCopy, CopiesInByteOrderAndLeavesOutWhatMustNotTravel) {
    ScratchDir source;
    for (const char* rel : {"a", "B", "ab", "_runs/r-1.sr", "_runs/notes.txt", "other/r-1.sr", "_meta/.lock",
                            "_meta/backup.json", "_meta/backup.json.old", "_meta/keys", "x/_cache/y", "skipped",
                            "_txn/t"}) {
        source.write(rel, std::string("content of ") + rel);
    }
    source.mkdirs("empty");
    ScratchDir target;
    std::vector<std::string> copied;
    auto done = copy_database_tree(source.root(), target.root(), {"./skipped"}, nullptr, copied);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    const std::vector<std::string> expected = {"B", "_meta/backup.json.old", "_meta/keys", "_runs/notes.txt",
                                               "a", "ab", "other/r-1.sr"};
    EXPECT_EQ(copied, expected);
    for (const std::string& rel : expected) EXPECT_EQ(target.read(rel), "content of " + rel) << rel;
    EXPECT_TRUE(target.has("empty"));
    EXPECT_TRUE(target.has("x"));
    EXPECT_FALSE(target.has("x/_cache"));
    EXPECT_FALSE(target.has("_txn"));
    EXPECT_FALSE(target.has("_runs/r-1.sr"));
    EXPECT_FALSE(target.has("_meta/.lock"));
}

TEST(TreeCopy, ALinkAnywhereStopsTheCopy) {
    for (const char* at : {"link", "deep/er/link"}) {
        SCOPED_TRACE(at);
        ScratchDir source;
        ScratchDir outside;
        outside.write("secret", "not to be copied");
        source.mkdirs("deep/er");
        source.link(outside.path(), at);
        ScratchDir target;
        std::vector<std::string> copied;
        auto done = copy_database_tree(source.root(), target.root(), {}, nullptr, copied);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(done.error().message(), "invalid argument: refuses reparse point " + source.at(at));
        EXPECT_FALSE(target.has(std::string(at) + "/secret"));
    }
}

TEST(TreeCopy, NothingInTheDestinationIsReplaced) {
    ScratchDir source;
    source.write("a", "new");
    source.write("b", "new");
    ScratchDir target;
    target.write("b", "old");
    std::vector<std::string> copied;
    auto done = copy_database_tree(source.root(), target.root(), {}, nullptr, copied);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), ErrorKind::Io);
    EXPECT_EQ(copied, std::vector<std::string>{"a"});
    EXPECT_EQ(target.read("b"), "old");
}

TEST(TreeCopy, ACancelledScopeStopsBeforeTheFirstFile) {
    ScratchDir source;
    source.write("a", "x");
    ScratchDir target;
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();
    std::vector<std::string> copied;
    auto done = copy_database_tree(source.root(), target.root(), {}, &scope, copied);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(target.names().empty());
}

}  // namespace
}  // namespace rerazuder::core
