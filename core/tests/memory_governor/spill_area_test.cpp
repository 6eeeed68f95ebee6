/*
 * Runs clean_spill_area on scratch directories and checks that it empties temp/spill under the
 * given root, or succeeds when there is nothing to remove. The link tests root the database at db
 * and keep the link targets beside it in outside, so following a link would damage files that the
 * test reads back.
 */
#include "core/src/memory_governor/spill_area.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(SpillCleanupTest, NothingToDoWithoutASpillArea) {
    ScratchDir dir;
    EXPECT_TRUE(clean_spill_area(dir.root()).has_value());
    // Still empty, so cleaning must not create temp/spill as a side effect.
    EXPECT_TRUE(dir.names().empty());

    dir.mkdirs("temp/spill");
    EXPECT_TRUE(clean_spill_area(dir.root()).has_value());
    EXPECT_TRUE(dir.names("temp/spill").empty());
}

TEST(SpillCleanupTest, RemovesLeftoversAndLinksWithoutTouchingTheirTargets) {
    ScratchDir dir;
    dir.write("outside/dir/file", "precious");
    dir.write("outside/file", "precious");
    dir.write("db/temp/spill/run-1.spill", "x");
    dir.write("db/temp/spill/query-7/part-0", "x");
    dir.write("db/temp/spill/query-7/nested/part-1", "x");
    dir.link(dir.at("outside/dir"), "db/temp/spill/dirlink");
    dir.link(dir.at("outside/file"), "db/temp/spill/filelink");
    // Sits two directories down, so links must also be recognised while descending, not just at
    // the top level.
    dir.link(dir.at("outside/dir"), "db/temp/spill/query-7/nested/deeplink");
    // The target is never created, so removal cannot depend on resolving the link.
    dir.link(dir.at("outside/missing"), "db/temp/spill/dangling");
    dir.write("db/temp/keep", "not spill");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    auto cleaned = clean_spill_area(*root);
    ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
    EXPECT_TRUE(dir.names("db/temp/spill").empty());
    EXPECT_EQ(dir.read("db/temp/keep"), "not spill");
    EXPECT_EQ(dir.read("outside/dir/file"), "precious");
    EXPECT_EQ(dir.read("outside/file"), "precious");
}

TEST(SpillCleanupTest, ASpillAreaBehindALinkIsRefusedAndLeftAlone) {
    ScratchDir dir;
    dir.write("outside/file", "precious");
    dir.mkdirs("db/temp");
    // Here spill itself is the link, so emptying it would delete outside/file.
    dir.link(dir.at("outside"), "db/temp/spill");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    auto cleaned = clean_spill_area(*root);
    ASSERT_FALSE(cleaned.has_value());
    EXPECT_EQ(cleaned.error().text(), "invalid argument: refuses reparse point " + dir.at("db/temp/spill"));
    EXPECT_EQ(dir.read("outside/file"), "precious");
}

}  // namespace
}  // namespace rerazuder::core
