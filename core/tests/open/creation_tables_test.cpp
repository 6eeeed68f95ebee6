/*
 * Creates databases together with their first tables and a file of the caller's, and checks that
 * such a creation takes effect whole or can be retried to the same end. One set of three tables
 * feeds both the creating helpers and the counting one, so what is asked for and what is looked up
 * cannot drift apart. The kill tests stop a creation at a chosen publication step, then drive the
 * same root through open and create until it holds everything, closing it between opens. The
 * remaining tests cover contents that are refused before the root exists, and which leftovers
 * beneath a root count as table data.
 */
#include "core/src/open/creation_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/table_entry.h"
#include "core/src/storage_mode/storage_mode_marker.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;
using open_test::ScratchRoot;

// The expected counts of 3 and the lower bound on kill cases rest on the length of this list, so a
// table added here means changing those too. Each table gets a schema built from a different
// number, which lets the comparison by name notice swapped schemas.
InitialTables three_tables() {
    return {{"a", catalog_testing::catalog_table_schema(1)},
            {"b", catalog_testing::catalog_table_schema(2)},
            {"c", catalog_testing::catalog_table_schema(3)}};
}

// A plain name at the root's top level; names that are hidden, lie in a directory or belong to the
// engine are refused by creation, as the refusal cases show.
constexpr const char* kOwnFile = "own.json";

// The two bytes are the text {} that the kill test reads back from the root.
InitialContents three_tables_and_a_file() {
    return InitialContents{.tables = three_tables(), .files = {{kOwnFile, {'{', '}'}}}};
}

// How many of the three tables the database holds live, each of them
// mounted.
std::size_t tables_present(const Database& database) {
    // The snapshot is kept in a local because the entries found below are pointers into its
    // tables.
    const Catalog catalog = database.core().catalog().snapshot();
    std::size_t present = 0;
    for (const auto& [name, schema] : three_tables()) {
        const CatalogEntry* entry = find_live_table(catalog.tables, name);
        // A table that is absent is skipped, not failed, leaving the caller to judge the count.
        // One that is present but unmounted or of another schema still counts, and fails its own
        // expectation.
        if (entry == nullptr) continue;
        ++present;
        EXPECT_TRUE(database.core().mounted_tables().find(entry->table_id).has_value()) << name;
        EXPECT_EQ(entry->schema, schema) << name;
    }
    return present;
}

// Hands the result back unasserted, since callers either discard it in the run to be killed or
// look into its error to choose the next step.
Result<std::shared_ptr<Database>> create_with_file(const ScratchRoot& root) {
    return create_database(root.path(), nullptr, root.lease(), StandaloneMode{}, three_tables_and_a_file());
}

TEST(CreationTables, TheFirstTablesAreThereAtOnceAndAfterAReopenWithAndWithoutAKey) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        ScratchRoot root;
        // The same cell serves the creation and the reopen; a null one makes the plain case.
        const RootKeyCell key = encrypted ? open_test::test_key(7) : nullptr;
        auto created = root.create(key, three_tables());
        ASSERT_TRUE(created.has_value()) << created.error().message();
        EXPECT_EQ(tables_present(**created), 3u);
        close_or_fail(*created);
        auto reopened = root.open(key);
        ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
        EXPECT_EQ(tables_present(**reopened), 3u);
        close_or_fail(*reopened);
    }
}

// Gives the second column the id of the first, so the schema it starts from must have at least two
// columns.
Schema twin_column_schema() {
    Schema schema = catalog_testing::catalog_table_schema(1);
    schema.columns[1].id = schema.columns[0].id;
    return schema;
}

// The root is a path inside the scratch directory that nothing has made yet, so its absence
// afterwards shows that the refusal came before even the directory was created.
TEST(CreationTables, RefusedTablesLeaveTheRootUntouched) {
    struct Case {
        const char* what;
        InitialTables tables;
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    };
    const Case cases[] = {
        {"two of one name",
         {{"a", catalog_testing::catalog_table_schema(1)}, {"a", catalog_testing::catalog_table_schema(2)}},
         {}},
        {"the building prefix", {{std::string(kBuildingTablePrefix) + "x", catalog_testing::catalog_table_schema(1)}}, {}},
        {"two columns of one id", {{"a", twin_column_schema()}}, {}},
        {"a file named as the engine's", {}, {{"CATALOG", {}}}},
        {"a file in a directory", {}, {{"tables/x.json", {}}}},
        {"a hidden file", {}, {{".x.json", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScratchDir dir;
        const std::string path = dir.at("db");
        auto created = create_database_at(path, RootAccess{}, InitialContents{.tables = c.tables, .files = c.files});
        ASSERT_FALSE(created.has_value());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A creation with tables and a file killed at each step of each of its
// publications: a retried create (or, once the creation reached its head,
// an open) gives a database with all three tables and the file, and an open
// tried first either finishes the creation with all of them or finds no
// catalog.
TEST(CreationTables, ACreationKilledAtAnyPublicationStepLeavesAllTheTablesOrNone) {
    // Counts only runs that were really killed. The bound at the end is 2 orders of retry times 4
    // steps times 12 publications (3 tables with 2 files each, plus 6 others), which is 96;
    // without it a kill that never fired would let the test pass empty.
    int cases = 0;
    for (const bool open_first : {false, true}) {
        for (PublishStep step : testing::kEveryPublishStep) {
            // No upper limit is needed: once the number exceeds the publications a creation makes,
            // the run completes unkilled and the loop breaks. With 12 publications, the thirteenth
            // round ends it.
            for (int publication = 1;; ++publication) {
                SCOPED_TRACE(testing::publish_step_case(step, publication));
                SCOPED_TRACE(open_first ? "open first" : "create first");
                ScratchRoot root;
                const bool killed = testing::killed_at_publish_step(
                    step, publication, [&] { (void)create_with_file(root); });
                if (!killed) break;
                ++cases;
                // A placeholder error, overwritten in both branches.
                Result<std::shared_ptr<Database>> db = fail(Error::other("not tried"));
                if (open_first) {
                    db = root.open();
                    // Finding no catalog is the one failure accepted here, and the create must
                    // then succeed on the same root. An open that succeeds must already show all
                    // three tables below.
                    if (!db) {
                        EXPECT_NE(db.error().message().find("no catalog found at"), std::string::npos)
                            << db.error().message();
                        db = create_with_file(root);
                    }
                } else {
                    db = create_with_file(root);
                    // A create may be refused only because the database already exists, in which
                    // case the open has to work.
                    if (!db) {
                        EXPECT_NE(db.error().message().find("database already exists at"), std::string::npos)
                            << db.error().message();
                        db = root.open();
                    }
                }
                ASSERT_TRUE(db.has_value()) << db.error().message();
                EXPECT_EQ(tables_present(**db), 3u);
                EXPECT_EQ(root.dir().read(kOwnFile), "{}");
                close_or_fail(*db);
                // A second open shows that the recovered state was stored, not just held in memory
                // by the first.
                auto again = root.open();
                ASSERT_TRUE(again.has_value()) << again.error().message();
                EXPECT_EQ(tables_present(**again), 3u);
                close_or_fail(*again);
            }
        }
    }
    // Each table's schema file and manifest, the file, CATALOG, the
    // generation, the marker, the identity and the head are each published.
    EXPECT_GE(cases, 2 * 4 * (3 * 2 + 6));
}

// A creation in a mode of its own killed at any step of any publication:
// wherever CATALOG is there, the marker is there too, whole and holding that
// mode, so an open finishing an unfinished creation in the default mode is
// refused and one in that mode finishes it with all the tables; without CATALOG, a
// marker left is whole, and a create in that mode makes the database.
TEST(CreationTables, ACreationKilledAtAnyStepKeepsItsModeWhereverCatalogIsThere) {
    // Differs from the mode an open assumes by default, so a lost or ignored marker would show.
    const StorageMode mode = ServerOwnedStandaloneMode{};
    auto create_in_mode = [&](const ScratchRoot& root) {
        return create_database(root.path(), nullptr, root.lease(), mode, three_tables_and_a_file());
    };
    auto open_in = [](const ScratchRoot& root, std::optional<StorageMode> in) {
        return open_database(root.path(), nullptr, root.lease(), kDefaultMemoryBudget, kDefaultSpillBudget,
                             std::move(in));
    };
    int with_catalog = 0;
    int without_catalog = 0;
    for (PublishStep step : testing::kEveryPublishStep) {
        for (int publication = 1;; ++publication) {
            SCOPED_TRACE(testing::publish_step_case(step, publication));
            ScratchRoot root;
            const bool killed =
                testing::killed_at_publish_step(step, publication, [&] { (void)create_in_mode(root); });
            if (!killed) break;
            const bool catalog_there = root.dir().has("CATALOG");
            // Two layers: the result says whether the marker could be read, the optional inside
            // whether there is one. A missing marker is therefore not an error.
            auto marker = read_storage_mode(root.dir().root());
            ASSERT_TRUE(marker.has_value()) << "a marker is never named before it is whole";
            if (catalog_there) {
                ++with_catalog;
                ASSERT_TRUE(marker->has_value()) << "CATALOG is never named before the marker";
                EXPECT_EQ(**marker, mode);
                // Unfinished, it is finished in the stand-alone mode unless
                // another is asked for (a database past its head opens in
                // the mode its marker holds).
                if (!root.dir().has("_meta/wal-head-v1")) {
                    // The refused open runs on the same root that the next one must finish, so it
                    // also checks that a refusal does not spoil the unfinished creation.
                    auto refused = open_in(root, std::nullopt);
                    ASSERT_FALSE(refused.has_value());
                    EXPECT_NE(refused.error().message().find("storage-mode conflict"), std::string::npos)
                        << refused.error().message();
                }
                auto finished = open_in(root, mode);
                ASSERT_TRUE(finished.has_value()) << finished.error().message();
                EXPECT_EQ(tables_present(**finished), 3u);
                close_or_fail(*finished);
            } else {
                ++without_catalog;
                // The kill may have come before or after the marker was published, so both are
                // accepted, but one that exists must hold the requested mode.
                if (*marker) {
                    EXPECT_EQ(**marker, mode);
                }
                auto created = create_in_mode(root);
                ASSERT_TRUE(created.has_value()) << created.error().message();
                EXPECT_EQ(tables_present(**created), 3u);
                close_or_fail(*created);
            }
            auto again = open_in(root, mode);
            ASSERT_TRUE(again.has_value()) << again.error().message();
            EXPECT_EQ(tables_present(**again), 3u);
            close_or_fail(*again);
        }
    }
    // Both branches must have been reached, or half of the checks above would have proved nothing.
    EXPECT_GT(with_catalog, 0);
    EXPECT_GT(without_catalog, 0);
}

TEST(CreationTables, OnlyWhatLayingOutATableWritesIsNotTableData) {
    struct Case {
        const char* what;
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        bool data;
    };
    // The same layout can give different answers: tables/3 with its schema file is not data alone,
    // but is once a CATALOG stands beside it. A CATALOG with an empty tables directory is still
    // not data.
    const Case cases[] = {
        {"no tables directory", {}, {}, false},
        {"an empty tables directory", {"tables"}, {}, false},
        {"a laid-out table", {"tables/3/_runs"}, {"tables/3/schema.json", "tables/3/_mf"}, false},
        {"a publication's temporary", {"tables/3/_runs"}, {"tables/3/._mf.tmp-12-0123456789abcdef"}, false},
        {"a run file", {"tables/3/_runs"}, {"tables/3/_runs/1.run"}, true},
        {"an index directory", {"tables/3/_runs", "tables/3/_idx"}, {}, true},
        {"a file beside the tables", {"tables"}, {"tables/stray"}, true},
        {"a laid-out table a CATALOG may name", {"tables/3/_runs"}, {"CATALOG", "tables/3/schema.json"}, true},
        {"an empty tables directory beside a CATALOG", {"tables"}, {"CATALOG"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScratchDir dir;
        for (const std::string& made : c.dirs) dir.mkdirs(made);
        // Every file gets the same one byte, so the expected answers turn on names and places, not
        // on contents.
        for (const std::string& file : c.files) dir.write(file, "x");
        auto holds = holds_table_data(dir.root());
        ASSERT_TRUE(holds.has_value()) << holds.error().message();
        EXPECT_EQ(*holds, c.data);
    }
}

}  // namespace
}  // namespace rerazuder::core
