// Flushes put off by an open deferral: which ones it takes, that nested
// deferrals keep their own, that a commit point's flush empties them all,
// and that what was laid out under one is whole once it is flushed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::ScratchDir;

struct Taken {
    bool directory;
    bool file;
};

Taken taken_now(int fd) {
    auto directory = defer_directory_flush(fd);
    auto file = defer_file_flush(fd);
    EXPECT_TRUE(directory.has_value());
    EXPECT_TRUE(file.has_value());
    return Taken{directory.value_or(false), file.value_or(false)};
}

TEST(DeferredFlushesTest, TakesTheFlushesOfItsScopeOnlyWhileOpen) {
    ScratchDir dir;
    const DurableDir root = dir.root();
    const int fd = root.handle.get();

    Taken outside = taken_now(fd);
    EXPECT_FALSE(outside.directory);
    EXPECT_FALSE(outside.file);
    {
        DeferredFlushes directories;
        Taken inside = taken_now(fd);
        EXPECT_TRUE(inside.directory);
        EXPECT_FALSE(inside.file) << "a file's content is put off only when asked";
        {
            DeferredFlushes both(DeferredFlushes::Scope::DirectoriesAndFiles);
            Taken nested = taken_now(fd);
            EXPECT_TRUE(nested.directory);
            EXPECT_TRUE(nested.file);
            ASSERT_TRUE(both.flush().has_value());
            // Flushed and ended: the outer deferral takes flushes again.
            Taken after_inner = taken_now(fd);
            EXPECT_TRUE(after_inner.directory);
            EXPECT_FALSE(after_inner.file);
        }
        ASSERT_TRUE(directories.flush().has_value());
        Taken ended = taken_now(fd);
        EXPECT_FALSE(ended.directory);
    }
    // A deferral dropped without its flush ends too.
    { DeferredFlushes dropped; }
    EXPECT_FALSE(taken_now(fd).directory);
}

TEST(DeferredFlushesTest, AFlushBeforeACommitPointEmptiesEveryOpenDeferralAndLeavesThemOpen) {
    ScratchDir dir;
    const DurableDir root = dir.root();
    DeferredFlushes outer;
    ASSERT_TRUE(create_dir_all_durable(root, "a").has_value());
    DeferredFlushes inner(DeferredFlushes::Scope::DirectoriesAndFiles);
    const std::string text = "made under both";
    ASSERT_TRUE(publish_atomic(root, "a/file", bytes_of(text)).has_value());
    ASSERT_TRUE(flush_deferred_on_this_thread().has_value());
    // Both still take flushes, and what each collected since is theirs.
    EXPECT_TRUE(taken_now(root.handle.get()).file);
    ASSERT_TRUE(inner.flush().has_value());
    EXPECT_TRUE(taken_now(root.handle.get()).directory);
    EXPECT_FALSE(taken_now(root.handle.get()).file);
    ASSERT_TRUE(outer.flush().has_value());
    EXPECT_FALSE(taken_now(root.handle.get()).directory);
    EXPECT_EQ(dir.read("a/file"), text);
}

TEST(DeferredFlushesTest, WhatWasLaidOutUnderItIsWholeAfterItsFlush) {
    ScratchDir dir;
    const DurableDir root = dir.root();
    DeferredFlushes deferred(DeferredFlushes::Scope::DirectoriesAndFiles);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back(std::to_string(i));
    auto made = create_dirs_durable(root, "tables", names);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    for (const std::string& name : names) {
        auto runs = create_dir_all_durable(root, "tables/" + name + "/_runs");
        ASSERT_TRUE(runs.has_value()) << runs.error().text();
        const std::string manifest = "manifest " + name;
        const std::string schema = "schema " + name;
        ASSERT_TRUE(publish_atomic(root, "tables/" + name + "/_mf", bytes_of(manifest)).has_value());
        // The same directory again is flushed once.
        ASSERT_TRUE(publish_atomic(root, "tables/" + name + "/schema.json", bytes_of(schema)).has_value());
    }
    ASSERT_TRUE(deferred.flush().has_value());
    for (const std::string& name : names) {
        EXPECT_EQ(dir.names("tables/" + name), (std::vector<std::string>{"_mf", "_runs", "schema.json"}));
        EXPECT_EQ(dir.read("tables/" + name + "/_mf"), "manifest " + name);
    }
}

}  // namespace
}  // namespace rerazuder::core
