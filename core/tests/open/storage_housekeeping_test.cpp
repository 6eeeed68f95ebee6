#include "core/src/open/storage_housekeeping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

CatalogEntry entry(std::uint64_t table_id, std::uint64_t schema_id, bool dropped = false) {
    CatalogEntry out;
    out.table_id = table_id;
    out.name = "t" + std::to_string(table_id);
    out.schema.schema_id = schema_id;
    if (dropped) out.state = DroppedTable{1};
    return out;
}

// `tables/<dir_id>` with a manifest naming `table_id` and `schema_id`, and a
// schema file.
void write_table_storage(const ScratchDir& dir, std::uint64_t dir_id, std::uint64_t table_id,
                         std::uint64_t schema_id) {
    const std::string table_dir = dir.at("tables/" + std::to_string(dir_id));
    dir.mkdirs("tables/" + std::to_string(dir_id));
    Manifest manifest;
    manifest.table_id = table_id;
    manifest.schema_id = schema_id;
    ASSERT_TRUE(Manifest::write(open_durable_root(table_dir).value(), manifest, std::nullopt).has_value());
    dir.write("tables/" + std::to_string(dir_id) + "/schema.json", "{}");
}

TEST(StorageHousekeepingTest, EveryCatalogTableMustCarryItsOwnIdentity) {
    struct Case {
        const char* label;
        void (*arrange)(const ScratchDir&);
        std::optional<ErrorKind> kind;
        std::string message;
    };
    const std::string mismatch = "transaction conflict: catalog table 1 storage identity mismatch";
    const Case cases[] = {
        {"matching", [](const ScratchDir& d) { write_table_storage(d, 1, 1, 3); }, std::nullopt, ""},
        {"another table id", [](const ScratchDir& d) { write_table_storage(d, 1, 2, 3); }, ErrorKind::Conflict,
         mismatch},
        {"another schema id", [](const ScratchDir& d) { write_table_storage(d, 1, 1, 4); }, ErrorKind::Conflict,
         mismatch},
        {"no manifest",
         [](const ScratchDir& d) {
             write_table_storage(d, 1, 1, 3);
             std::filesystem::remove(d.at("tables/1/_mf"));
         },
         ErrorKind::Io, ""},
        {"manifest is a link",
         [](const ScratchDir& d) {
             write_table_storage(d, 9, 1, 3);
             write_table_storage(d, 1, 1, 3);
             std::filesystem::remove(d.at("tables/1/_mf"));
             d.link(d.at("tables/9/_mf"), "tables/1/_mf");
         },
         ErrorKind::Io, ""},
        {"damaged manifest",
         [](const ScratchDir& d) {
             write_table_storage(d, 1, 1, 3);
             d.write("tables/1/_mf", "not a manifest");
         },
         ErrorKind::ChecksumMismatch, ""},
        {"no schema file",
         [](const ScratchDir& d) {
             write_table_storage(d, 1, 1, 3);
             std::filesystem::remove(d.at("tables/1/schema.json"));
         },
         ErrorKind::Io, ""},
    };
    // The dropped table 2 has no storage left, and is not looked at.
    const std::vector<CatalogEntry> tables{entry(2, 5, true), entry(1, 3)};
    for (const Case& c : cases) {
        std::optional<std::string> walked_text;
        // Walked from the root, then through the table directory the open
        // holds: the same answer with the same text.
        for (const bool held : {false, true}) {
            SCOPED_TRACE(held ? "held directory" : "walked from the root");
            ScratchDir dir;
            c.arrange(dir);
            OpenTableDirs dirs;
            if (held) dirs.emplace(1, open_durable_dir(dir.root(), "tables/1").value());
            auto verified = verify_table_storage_identity(dir.root(), tables, std::nullopt, held ? &dirs : nullptr);
            if (!c.kind) {
                EXPECT_TRUE(verified.has_value()) << c.label << ": " << verified.error().message();
                continue;
            }
            ASSERT_FALSE(verified.has_value()) << c.label;
            EXPECT_TRUE(verified.error().is(*c.kind)) << c.label << ": " << verified.error().message();
            if (!c.message.empty()) {
                EXPECT_EQ(verified.error().message(), c.message) << c.label;
            }
            // The scratch directories differ: their path is taken out.
            std::string text = verified.error().text();
            for (std::size_t at = text.find(dir.path()); at != std::string::npos; at = text.find(dir.path())) {
                text.replace(at, dir.path().size(), "<root>");
            }
            if (!walked_text) {
                walked_text = text;
            } else {
                EXPECT_EQ(text, *walked_text) << c.label;
            }
        }
    }
}

TEST(StorageHousekeepingTest, OnlyRealDirectoriesOfTablesTheCatalogNoLongerNamesAreRemoved) {
    ScratchDir dir;
    dir.write("tables/1/_mf", "kept");
    dir.write("tables/42/_runs/r-1.sr", "stray");
    dir.write("tables/7/_mf", "dropped");
    dir.write("tables/0/_mf", "stray");
    for (const char* odd : {"0042", "+42", "tmp", "18446744073709551616"}) {
        dir.write(std::string("tables/") + odd + "/x", "odd");
    }
    dir.write("tables/43", "a plain file");
    dir.write("outside/keep", "target");
    dir.link(dir.at("outside"), "tables/44");

    const std::vector<CatalogEntry> tables{entry(1, 3), entry(7, 3, true)};
    ASSERT_TRUE(remove_unknown_table_dirs(dir.root(), tables).has_value());
    EXPECT_EQ(dir.names("tables"),
              (std::vector<std::string>{"+42", "0042", "1", "18446744073709551616", "43", "44", "tmp"}));
    EXPECT_EQ(dir.read("tables/1/_mf"), "kept");
    EXPECT_TRUE(dir.is_link("tables/44"));
    EXPECT_EQ(dir.read("outside/keep"), "target");

    // With no table left in the catalog every table directory goes.
    ASSERT_TRUE(remove_unknown_table_dirs(dir.root(), std::vector{entry(1, 3, true)}).has_value());
    EXPECT_EQ(dir.names("tables"),
              (std::vector<std::string>{"+42", "0042", "18446744073709551616", "43", "44", "tmp"}));
}

// After the open's sweep, the table directories it found are the ones
// looked at: an unknown one goes, one made since (this open's own) stays.
TEST(StorageHousekeepingTest, UnknownTableDirectoriesAfterTheSweepAreThoseTheSweepFound) {
    ScratchDir dir;
    dir.write("tables/1/_mf", "kept");
    dir.write("tables/7/_mf", "dropped");
    dir.write("tables/42/_runs/r-1.sr", "stray");
    DurableDir root = dir.root();
    SweptDirs swept(root.path, {std::string(kTablesDirName)});
    ASSERT_TRUE(remove_stale_publish_temporaries_in_tree(root, "", {}, &swept).has_value());
    // Made after the sweep: this open's own.
    dir.write("tables/9/_mf", "made by this open");

    const std::vector<CatalogEntry> tables{entry(1, 3), entry(7, 3, true)};
    ASSERT_TRUE(remove_unknown_table_dirs(root, tables, &swept).has_value());
    EXPECT_EQ(dir.names("tables"), (std::vector<std::string>{"1", "9"}));
    EXPECT_EQ(dir.read("tables/9/_mf"), "made by this open");
    EXPECT_FALSE(swept.take(root, kTablesDirName));
}

TEST(StorageHousekeepingTest, NoTablesDirectoryIsNothingToDoButALinkedOneIsRefused) {
    ScratchDir dir;
    dir.mkdirs("db");
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(remove_unknown_table_dirs(*root, {}).has_value());

    dir.write("elsewhere/42/x", "not ours");
    dir.link(dir.at("elsewhere"), "db/tables");
    auto refused = remove_unknown_table_dirs(*root, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(ErrorKind::Io)) << refused.error().message();
    EXPECT_EQ(dir.read("elsewhere/42/x"), "not ours");
}

TEST(StorageHousekeepingTest, TransactionStagingGoesForEveryTableAndLinksStay) {
    ScratchDir dir;
    dir.write("tables/1/_mf", "kept");
    dir.write("tables/1/_txn/4294967297/r-3.sr", "staged");
    dir.write("tables/2/_txn/8589934593/r-1.sr", "staged by a dropped table");
    dir.write("outside/r-9.sr", "target");
    dir.mkdirs("tables/3");
    dir.link(dir.at("outside"), "tables/3/_txn");
    // What every finished transaction leaves.
    dir.mkdirs("tables/5/_txn");

    const std::vector<CatalogEntry> tables{entry(1, 3), entry(2, 3, true), entry(3, 3), entry(4, 3), entry(5, 3)};
    remove_table_txn_dirs(dir.root(), tables);
    EXPECT_EQ(dir.names("tables/1"), std::vector<std::string>{"_mf"});
    EXPECT_TRUE(dir.names("tables/2").empty());
    EXPECT_TRUE(dir.names("tables/5").empty());
    EXPECT_TRUE(dir.is_link("tables/3/_txn"));
    EXPECT_EQ(dir.read("outside/r-9.sr"), "target");
}

// A table whose directory the open holds is reached through that handle,
// not walked to again from the root; the others as before.
TEST(StorageHousekeepingTest, TransactionStagingOfAHeldTableGoesThroughItsHandle) {
    ScratchDir dir;
    dir.write("tables/1/_txn/4294967297/r-3.sr", "staged");
    dir.write("tables/2/_txn/8589934593/r-1.sr", "staged");
    DurableDir root = dir.root();
    auto opened = open_durable_dir(root, "tables/1");
    ASSERT_TRUE(opened.has_value());
    const auto held_one = std::make_shared<const DurableDir>(std::move(*opened));
    // Moved away: only its handle still reaches it.
    std::filesystem::rename(dir.at("tables/1"), dir.at("moved"));

    const std::vector<CatalogEntry> tables{entry(1, 3), entry(2, 3)};
    remove_table_txn_dirs(root, tables,
                          [&](std::uint64_t id) { return id == 1 ? held_one : std::shared_ptr<const DurableDir>(); });
    EXPECT_TRUE(dir.names("moved").empty());
    EXPECT_TRUE(dir.names("tables/2").empty());
}

// After the open's sweep, the staging it found goes, held table or not,
// and only that: a `_txn` made since the sweep (a transaction of this open)
// stays, as does a table's directory the sweep found without one.
TEST(StorageHousekeepingTest, TransactionStagingAfterTheSweepIsWhatTheSweepFound) {
    ScratchDir dir;
    dir.write("tables/1/_txn/4294967297/r-3.sr", "staged");
    dir.write("tables/2/_txn/8589934593/r-1.sr", "staged by a dropped table");
    dir.mkdirs("tables/3/_txn");
    dir.write("tables/4/_mf", "kept");
    DurableDir root = dir.root();
    auto opened = open_durable_dir(root, "tables/1");
    ASSERT_TRUE(opened.has_value());
    const auto held_one = std::make_shared<const DurableDir>(std::move(*opened));
    const HeldSweepDirs held{{held_one->path, held_one->handle.get()}};
    SweptDirs swept(root.path, {std::string(kTxnDirName)});
    ASSERT_TRUE(remove_stale_publish_temporaries_in_tree(root, "", held, &swept).has_value());
    // Made after the sweep: this open's own.
    dir.write("tables/4/_txn/12884901889/r-2.sr", "staged by this open");

    const std::vector<CatalogEntry> tables{entry(1, 3), entry(2, 3, true), entry(3, 3), entry(4, 3)};
    remove_table_txn_dirs(
        root, tables, [&](std::uint64_t id) { return id == 1 ? held_one : std::shared_ptr<const DurableDir>(); },
        &swept);
    EXPECT_TRUE(dir.names("tables/1").empty());
    EXPECT_TRUE(dir.names("tables/2").empty());
    EXPECT_TRUE(dir.names("tables/3").empty());
    EXPECT_EQ(dir.read("tables/4/_txn/12884901889/r-2.sr"), "staged by this open");
    // Each found one is taken once.
    EXPECT_FALSE(swept.take(root, "tables/1/_txn"));
    EXPECT_FALSE(swept.take(root, "tables/3/_txn"));
}

TEST(StorageHousekeepingTest, DeletingATreeByHandleRemovesOnlyARealDirectory) {
    ScratchDir dir;
    dir.write("_meta/backup-pins/a/b", "pin");
    dir.write("_meta/file", "kept");
    dir.write("outside/keep", "target");
    dir.link(dir.at("outside"), "_meta/linked");

    DurableDir root = dir.root();
    ASSERT_TRUE(delete_tree_by_handle(root, "_meta/backup-pins").has_value());
    EXPECT_FALSE(dir.has("_meta/backup-pins"));
    EXPECT_TRUE(delete_tree_by_handle(root, "_meta/backup-pins").has_value());

    for (const char* refused_path : {"_meta/file", "_meta/linked"}) {
        auto refused = delete_tree_by_handle(root, refused_path);
        ASSERT_FALSE(refused.has_value()) << refused_path;
        EXPECT_EQ(refused.error().kind(), platform::IoErrorKind::InvalidInput) << refused.error().text();
    }
    EXPECT_EQ(dir.read("_meta/file"), "kept");
    EXPECT_TRUE(dir.is_link("_meta/linked"));
    EXPECT_EQ(dir.read("outside/keep"), "target");
}

}  // namespace
}  // namespace rerazuder::core
