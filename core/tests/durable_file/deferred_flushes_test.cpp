// Flushes put off by an open deferral: which ones it takes, that nested
// deferrals keep their own, that a commit point's flush empties them all,
// that what was laid out under one is whole once it is flushed, and that a
// publication a deferral of files takes is named only after its round.

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/staged_file.h"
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


// A file published through publish_atomic_with_deferred is named at once
// where no deferral of files is open, and otherwise only by that deferral's
// next round (its own flush or a commit point's), in the order handed in;
// a deferral dropped without its round names nothing and leaves no
// temporary behind.
TEST(DeferredFlushesTest, APublicationTakenByADeferralOfFilesIsNamedOnlyByItsRound) {
    enum class Open { None, Directories, Files };
    enum class Round { OwnFlush, CommitPoint, Dropped };
    struct Case {
        const char* name;
        Open open;
        Round round;
        bool named_at_once;
        bool named_after;
    };
    const Case cases[] = {
        {"no deferral", Open::None, Round::OwnFlush, true, true},
        {"a deferral of directories only", Open::Directories, Round::OwnFlush, true, true},
        {"a deferral of files, its own flush", Open::Files, Round::OwnFlush, false, true},
        {"a deferral of files, a commit point's flush", Open::Files, Round::CommitPoint, false, true},
        {"a deferral of files dropped", Open::Files, Round::Dropped, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const DurableDir root = dir.root();
        {
            std::optional<DeferredFlushes> deferral;
            if (c.open == Open::Directories) deferral.emplace();
            if (c.open == Open::Files) deferral.emplace(DeferredFlushes::Scope::DirectoriesAndFiles);
            ASSERT_TRUE(publish_atomic_with_deferred(root, "first", bytes_of("one")).has_value());
            ASSERT_TRUE(publish_atomic_with_deferred(root, "second", bytes_of("two")).has_value());
            EXPECT_EQ(dir.has("first"), c.named_at_once);
            EXPECT_EQ(dir.has("second"), c.named_at_once);
            if (deferral && c.round == Round::OwnFlush) ASSERT_TRUE(deferral->flush().has_value());
            if (deferral && c.round == Round::CommitPoint) {
                ASSERT_TRUE(flush_deferred_on_this_thread().has_value());
                // Made by that round: the deferral's own flush names nothing again.
                EXPECT_TRUE(dir.has("second"));
                ASSERT_TRUE(deferral->flush().has_value());
            }
        }
        const std::vector<std::string> expected =
            c.named_after ? std::vector<std::string>{"first", "second"} : std::vector<std::string>{};
        std::vector<std::string> names = dir.names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << "no temporary is left";
        if (c.named_after) {
            EXPECT_EQ(dir.read("first"), "one");
            EXPECT_EQ(dir.read("second"), "two");
        }
    }
}

// The round names the publications in the order they were handed in, each
// once its content and everything else the round flushed are whole: when
// the second is renamed the first is already there.
TEST(DeferredFlushesTest, ARoundNamesItsPublicationsInTheOrderTheyWereHandedIn) {
    static ScratchDir* watched = nullptr;
    static std::vector<std::vector<std::string>> seen_at_rename;
    ScratchDir dir;
    const DurableDir root = dir.root();
    watched = &dir;
    seen_at_rename.clear();
    DeferredFlushes deferral(DeferredFlushes::Scope::DirectoriesAndFiles);
    for (const char* name : {"b", "a", "c"}) {
        ASSERT_TRUE(publish_atomic_with_deferred(root, name, bytes_of(name)).has_value());
    }
    set_publish_step_observer([](PublishStep step) {
        if (step != PublishStep::Renamed) return;
        std::vector<std::string> named;
        for (const char* name : {"a", "b", "c"}) {
            if (watched->has(name)) named.emplace_back(name);
        }
        seen_at_rename.push_back(std::move(named));
    });
    const auto flushed = deferral.flush();
    set_publish_step_observer(nullptr);
    ASSERT_TRUE(flushed.has_value());
    const std::vector<std::vector<std::string>> expected{{"b"}, {"a", "b"}, {"a", "b", "c"}};
    EXPECT_EQ(seen_at_rename, expected);
}

}  // namespace
}  // namespace rerazuder::core
