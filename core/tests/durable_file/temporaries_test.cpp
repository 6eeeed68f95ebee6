/*
 * Exercises the recognition, sweeping and surveying of temporaries that a publish left behind.
 * Each filesystem test builds a scratch tree, opens its root as a DurableDir, runs one sweep or
 * survey and then compares the returned count with the names still on disk, so a file removed but
 * not counted shows up as well as one wrongly kept. Decoys with a temporary's name (directories,
 * links, files behind links) sit beside the real ones. Later tests add directories the caller
 * already holds open, directories handed back through SweptDirs, and a survey whose removal is a
 * separate step.
 */
#include "core/src/durable_file/publish.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

// The accepted form is a dot, a target name, ".tmp-", decimal digits, a dash and exactly sixteen
// lower-case hex digits up to the end of the name. The target may itself contain ".tmp-": in the
// third name it is "x.tmp-5", so the form has to be matched from the end.
TEST(PublishTemporaryNameTest, RecognisesOnlyTheTemporaryForm) {
    const std::vector<std::string> temporaries = {
        ".storage-mode.tmp-4242-0123456789abcdef",
        ".a.tmp-1-ffffffffffffffff",
        ".x.tmp-5.tmp-77-0000000000000000",
    };
    // Most of these break the form in a single place, so each guards one condition of the match.
    // The uncommented ones have a letter among the decimal digits and a seventeenth hex digit, and
    // the last two are ordinary names.
    const std::vector<std::string> others = {
        "storage-mode.tmp-4242-0123456789abcdef",   // no leading dot
        "..tmp-4242-0123456789abcdef",              // no target name
        ".a.tmp--0123456789abcdef",                 // no process id
        ".a.tmp-42-0123456789ABCDEF",               // upper-case digits
        ".a.tmp-42-0123456789abcde",                // fifteen digits
        ".a.tmp-4x-0123456789abcdef",
        ".a.tmp-42-0123456789abcdef0",
        "0000000000000001.bin.tmp",
        "catalog",
    };
    for (const std::string& name : temporaries) EXPECT_TRUE(is_publish_temporary_name(name)) << name;
    for (const std::string& name : others) EXPECT_FALSE(is_publish_temporary_name(name)) << name;
}

TEST(PublishTemporarySweepTest, RemovesTemporaryFilesOnly) {
    ScratchDir dir;
    dir.write("_meta/catalog", "c");
    dir.write("_meta/.catalog.tmp-9-00000000000000aa", "partial");
    dir.write("_meta/.catalog.tmp-9-00000000000000bb", "partial");
    // This name does match, so it would be deleted if the sweep followed the link made below.
    dir.write("outside/.x.tmp-1-0000000000000000", "not ours");
    // A matching name is not enough: a directory that bears one has to stay.
    dir.mkdirs("_meta/.dir.tmp-1-0000000000000000");
    dir.link(dir.at("outside/.x.tmp-1-0000000000000000"), "_meta/.y.tmp-1-0000000000000000");
    // Lies in the root, above _meta, so the first sweep must leave it for the second one.
    dir.write(".root.tmp-3-0123456789abcdef", "partial");
    DurableDir root = dir.root();

    auto swept = remove_stale_publish_temporaries(root, "_meta");
    ASSERT_TRUE(swept.has_value());
    // Two are the aa and bb files; neither the directory nor the link is counted.
    EXPECT_EQ(*swept, 2u);
    EXPECT_EQ(dir.names("_meta"), (std::vector<std::string>{".dir.tmp-1-0000000000000000",
                                                            ".y.tmp-1-0000000000000000", "catalog"}));
    EXPECT_TRUE(dir.has("outside/.x.tmp-1-0000000000000000"));

    // An empty path sweeps the root directory itself and does not descend: the count is 1 for
    // .root.tmp-3, where a recursive sweep would also have found the file in outside.
    EXPECT_EQ(remove_stale_publish_temporaries(root, "").value(), 1u);
    // An absent directory counts as having nothing to sweep and gives 0 rather than an error.
    EXPECT_EQ(remove_stale_publish_temporaries(root, "missing").value(), 0u);
}

// Enough table directories that their sweeps are spread over threads: every
// temporary beneath them goes, files and directories of other names and
// whatever a link leads to stay.
TEST(PublishTemporarySweepTest, TreeSweepReachesEveryTableDirectory) {
    ScratchDir dir;
    constexpr int kTables = 40;
    for (int id = 0; id < kTables; ++id) {
        const std::string table = "tables/" + std::to_string(id);
        dir.write(table + "/_runs/r-1.sr", "run");
        dir.write(table + "/_runs/.r-1.sr.tmp-7-00000000000000aa", "partial");
        // Every third table, ids 0, 3, up to 39, also gets a temporary directly in the table
        // directory, so the sweep has to clean two levels.
        if (id % 3 == 0) dir.write(table + "/.schema.json.tmp-7-00000000000000bb", "partial");
        dir.mkdirs(table + "/_idx");
    }
    dir.mkdirs("tables/5/.kept.tmp-1-0000000000000000");
    dir.write("outside/.x.tmp-1-0000000000000000", "not ours");
    // The link points at a directory holding a matching file, inside a directory that is swept.
    // Descending through it would raise the count and delete the file outside.
    dir.link(dir.at("outside"), "tables/7/_runs/linked");
    dir.write(".root.tmp-3-0123456789abcdef", "partial");
    DurableDir root = dir.root();

    auto swept = remove_stale_publish_temporaries_in_tree(root, "tables");
    ASSERT_TRUE(swept.has_value()) << swept.error().text();
    // One temporary in each _runs makes 40, and the division rounds up to the 14 tables whose id
    // is a multiple of 3 (42 / 3), so 54 in all.
    EXPECT_EQ(*swept, static_cast<std::size_t>(kTables + (kTables + 2) / 3));
    for (int id = 0; id < kTables; ++id) {
        const std::string table = "tables/" + std::to_string(id);
        EXPECT_EQ(dir.names(table + "/_runs"),
                  id == 7 ? (std::vector<std::string>{"linked", "r-1.sr"}) : (std::vector<std::string>{"r-1.sr"}))
            << table;
        // Holds for every table, since those that never had this file pass too.
        EXPECT_FALSE(dir.has(table + "/.schema.json.tmp-7-00000000000000bb")) << table;
    }
    EXPECT_TRUE(dir.has("tables/5/.kept.tmp-1-0000000000000000"));
    EXPECT_TRUE(dir.has("outside/.x.tmp-1-0000000000000000"));
    EXPECT_TRUE(dir.has(".root.tmp-3-0123456789abcdef"));

    // The whole tree: the root's own and the one the link led to, now
    // reached as a directory of its own.
    EXPECT_EQ(remove_stale_publish_temporaries_in_tree(root, "").value(), 2u);
    EXPECT_FALSE(dir.has(".root.tmp-3-0123456789abcdef"));
    EXPECT_FALSE(dir.has("outside/.x.tmp-1-0000000000000000"));
    // Only what lies behind the link is gone; the link itself is not a temporary and remains, now
    // leading to an emptied directory.
    EXPECT_TRUE(dir.is_link("tables/7/_runs/linked"));
}

// Directories the caller holds unlisted are swept through their handles,
// as deep as the others, and the handles stay open for calls relative to
// them and for fresh listings.
TEST(PublishTemporarySweepTest, TreeSweepListsHeldDirectoriesThroughTheirHandles) {
    ScratchDir dir;
    constexpr int kTables = 6;
    for (int id = 0; id < kTables; ++id) {
        const std::string table = "tables/" + std::to_string(id);
        dir.write(table + "/_mf", "m");
        dir.write(table + "/.schema.json.tmp-7-00000000000000bb", "partial");
        dir.write(table + "/_runs/.r-1.sr.tmp-7-00000000000000aa", "partial");
    }
    DurableDir root = dir.root();
    // The DurableDir objects in kept own the handles, while held only borrows them through get(),
    // so kept has to outlive the sweep.
    std::vector<DurableDir> kept;
    HeldSweepDirs held;
    // Only tables 0, 2 and 4 are held. The odd ones are opened by the sweep itself, and the same
    // checks below apply to both kinds.
    for (int id = 0; id < kTables; id += 2) {
        auto opened = open_durable_dir(root, "tables/" + std::to_string(id));
        ASSERT_TRUE(opened) << opened.error().text();
        kept.push_back(std::move(*opened));
        held.emplace(kept.back().path, kept.back().handle.get());
    }

    auto swept = remove_stale_publish_temporaries_in_tree(root, "", held);
    ASSERT_TRUE(swept.has_value()) << swept.error().text();
    // Each of the 6 tables had one temporary of its own and one in _runs, so 12 whether the table
    // was held or not.
    EXPECT_EQ(*swept, static_cast<std::size_t>(2 * kTables));
    for (int id = 0; id < kTables; ++id) {
        const std::string table = "tables/" + std::to_string(id);
        EXPECT_EQ(dir.names(table), (std::vector<std::string>{"_mf", "_runs"})) << table;
        EXPECT_TRUE(dir.names(table + "/_runs").empty()) << table;
    }
    for (const DurableDir& table : kept) {
        EXPECT_TRUE(durable_path_exists(table, "_mf").value()) << table.path;
        // The list is empty because the only file in _runs was the temporary; the call succeeding
        // shows that the held handle still works as a base for relative paths.
        EXPECT_EQ(list_durable_dir(table, "_runs").value(), std::vector<std::string>{}) << table.path;
    }
}

// The directories asked for are handed on, once each, open for calls
// relative to them, with the names they hold once their temporaries are
// gone (subdirectories among them, swept too); the others are closed, held
// or not. Enough tables that the sweeps run on several threads.
TEST(PublishTemporarySweepTest, TreeSweepHandsOnTheDirectoriesAskedFor) {
    ScratchDir dir;
    constexpr int kTables = 20;
    for (int id = 0; id < kTables; ++id) {
        const std::string table = "tables/" + std::to_string(id);
        dir.write(table + "/_rcache/00000000000000000007.entry", "e");
        dir.write(table + "/_rcache/.b.tmp-7-00000000000000aa", "partial");
        dir.write(table + "/_rcache/deeper/.c.tmp-7-00000000000000bb", "partial");
        dir.write(table + "/_runs/r-1.sr", "run");
        if (id % 2 == 0) dir.mkdirs(table + "/_idx");
    }
    DurableDir root = dir.root();
    // Table 3 is held but its name is not among those asked for, which the last check of this test
    // relies on.
    auto held_table = open_durable_dir(root, "tables/3");
    ASSERT_TRUE(held_table) << held_table.error().text();
    const HeldSweepDirs held{{held_table->path, held_table->handle.get()}};

    // Directories are asked for by their own name, at whatever depth, so one entry here stands for
    // the directory of that name in each table.
    SweptDirs swept(root.path, {"_rcache", "_idx"});
    auto removed = remove_stale_publish_temporaries_in_tree(root, "", held, &swept);
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    // One temporary directly in _rcache and one in deeper for each of the 20 tables makes 40.
    EXPECT_EQ(*removed, static_cast<std::size_t>(2 * kTables));
    for (int id = 0; id < kTables; ++id) {
        const std::string rel = "tables/" + std::to_string(id);
        const std::string table = root.path + "/" + rel;
        auto table_dir = open_durable_dir(root, rel);
        ASSERT_TRUE(table_dir) << table_dir.error().text();
        std::optional<SweptDir> cache = swept.take(*table_dir, "_rcache");
        ASSERT_TRUE(cache) << table;
        EXPECT_EQ(cache->dir.path, table + "/_rcache");
        EXPECT_EQ(cache->names(), (std::vector<std::string>{"00000000000000000007.entry", "deeper"})) << table;
        EXPECT_TRUE(durable_path_exists(cache->dir, "00000000000000000007.entry").value()) << table;
        // take() gives the directory away, so a second request for the same one finds nothing.
        EXPECT_FALSE(swept.take(*table_dir, "_rcache")) << table;
        // Kept by the path beneath the root, whichever directory names it.
        std::optional<SweptDir> index =
            id % 4 == 0 ? swept.take(root, rel + "/_idx") : swept.take(*table_dir, "_idx");
        // Only even ids have an _idx. Of those, multiples of 4 are looked up from the root and the
        // others from the table's own handle, and both ways have to find it.
        EXPECT_EQ(index.has_value(), id % 2 == 0) << table;
        if (index) {
            EXPECT_EQ(index->dir.path, table + "/_idx");
            // An empty directory is still handed on, with no entries, which keeps it distinct from
            // one that was never found.
            EXPECT_TRUE(index->entries.empty()) << table;
        }
        // _runs was swept like the rest but not asked for, so it is not kept.
        EXPECT_FALSE(swept.take(*table_dir, "_runs")) << table;
        EXPECT_FALSE(dir.has(rel + "/_rcache/deeper/.c.tmp-7-00000000000000bb"));
    }
    EXPECT_FALSE(swept.take(root, "tables/3"));
}

// A survey lists the tree as the sweep would and removes nothing: the
// directories asked for are handed on without the temporaries, which only
// remove() takes away (one gone meanwhile is no error). Enough tables that
// it runs on several threads.
TEST(PublishTemporarySweepTest, TreeSurveyRemovesOnlyWhenAsked) {
    ScratchDir dir;
    constexpr int kTables = 20;
    for (int id = 0; id < kTables; ++id) {
        const std::string table = "tables/" + std::to_string(id);
        dir.write(table + "/_runs/r-1.sr", "run");
        dir.write(table + "/_runs/.r-1.sr.tmp-7-00000000000000aa", "partial");
        dir.write(table + "/.schema.json.tmp-7-00000000000000bb", "partial");
    }
    dir.write(".CATALOG.tmp-3-0123456789abcdef", "partial");
    DurableDir root = dir.root();

    // Collects what the survey finds, and is what remove() later works from.
    SurveyedTemporaries found;
    SweptDirs swept(root.path, {"_runs"});
    auto surveyed = survey_stale_publish_temporaries_in_tree(root, found, &swept);
    ASSERT_TRUE(surveyed.has_value()) << surveyed.error().text();
    for (int id = 0; id < kTables; ++id) {
        const std::string rel = "tables/" + std::to_string(id);
        // Both files have to be on disk still, although the names handed on below leave the
        // temporary out.
        EXPECT_TRUE(dir.has(rel + "/_runs/.r-1.sr.tmp-7-00000000000000aa")) << rel;
        EXPECT_TRUE(dir.has(rel + "/.schema.json.tmp-7-00000000000000bb")) << rel;
        auto table_dir = open_durable_dir(root, rel);
        ASSERT_TRUE(table_dir) << table_dir.error().text();
        std::optional<SweptDir> runs = swept.take(*table_dir, "_runs");
        ASSERT_TRUE(runs) << rel;
        EXPECT_EQ(runs->names(), std::vector<std::string>{"r-1.sr"}) << rel;
    }
    EXPECT_TRUE(dir.has(".CATALOG.tmp-3-0123456789abcdef"));

    // Deletes one surveyed file behind the back of found, so that remove() meets a name that is
    // gone.
    std::filesystem::remove(dir.at("tables/4/.schema.json.tmp-7-00000000000000bb"));
    auto removed = found.remove();
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    // The survey saw 2 in each of 20 tables and 1 in the root, 41 in all. The one deleted above is
    // not counted as removed, which leaves 40.
    EXPECT_EQ(*removed, static_cast<std::size_t>(2 * kTables));
    // A fresh sweep of the whole tree finds nothing more, so remove() reached every level, the
    // root included.
    EXPECT_EQ(remove_stale_publish_temporaries_in_tree(root, "").value(), 0u);
    for (int id = 0; id < kTables; ++id) {
        EXPECT_EQ(dir.names("tables/" + std::to_string(id) + "/_runs"), std::vector<std::string>{"r-1.sr"});
    }
}

}  // namespace
}  // namespace rerazuder::core
