/*
 * Exercises the startup check that compares each live table in the catalog with its directory on
 * disk, together with the two steps that write to those directories afterwards. The check returns
 * the ids of tables whose schema file or manifest has to be rewritten, or an error when the
 * storage can't be accepted at all. The fixture holds one catalog and one scratch root, so a test
 * usually lays out good storage, changes either the disk or the catalog, and then looks at the
 * verdict. Several tests run the check twice, by path and through directories opened beforehand,
 * and expect the same answer from both.
 */
#include "core/src/recovery/table_storage_reconciliation.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/src/schema/schema_json_write.h"
#include "core/tests/recovery/catalog_recovery_fixture.h"

namespace rerazuder::core {
namespace {

using namespace recovery_testing;

// 16 MiB (16 * 1024 * 1024), the largest schema file the check still reads; one byte more is
// refused.
constexpr uint64_t kSchemaFileLimit = 16777216;

// Tells whether a file was replaced by a new one: an unchanged inode number means the same file is
// still in place. A failed stat gives 0, so callers take the number only after the table has been
// laid out.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class TableStorage : public RecoveryRoot {
protected:
    // Leaves table 1 current: catalog and disk carry the same schema, so an unmodified fixture
    // needs no repair. The next table id stays above every id in use, which is why tests that add
    // tables raise it too.
    void SetUp() override {
        catalog.db_epoch = 5;
        catalog.next_table_id = 2;
        catalog.tables = {live_table(1, "t")};
        lay_out_table(1, catalog.tables[0].schema);
    }

    // An error means the storage was refused; a value lists the tables to repair, and an empty
    // list means that all is current. By default no table counts as created by replay, so a
    // missing directory is an error.
    Result<std::vector<uint64_t>> check(const std::set<uint64_t>& replay_created = {},
                                        const RecoveredTtlPolicies& ttl = {}) {
        return check_table_storage(TableStorageScope{root}, catalog, replay_created, ttl);
    }
    // As check, through the table directories an open holds (those present).
    Result<std::vector<uint64_t>> check_through_held_dirs() {
        OpenTableDirs held;
        // A directory that does not open is left out of the map, so the check itself has to report
        // it as missing.
        for (const CatalogEntry& entry : catalog.tables) {
            if (auto dir = open_durable_dir(root, "tables/" + std::to_string(entry.table_id))) {
                held.emplace(entry.table_id, std::move(*dir));
            }
        }
        // The scope only points at the map, which therefore has to outlive the call.
        return check_table_storage(TableStorageScope{root, std::nullopt, &held}, catalog, {}, {});
    }

    Catalog catalog;
};

TEST_F(TableStorage, SchemaFileIsComparedByContentNotLayout) {
    // Compact text of the same schema: formatting alone is no reason to rewrite.
    scratch.write("tables/1/schema.json", schema_to_json_text(catalog.tables[0].schema));
    auto same = check();
    ASSERT_TRUE(same.has_value()) << same.error().debug();
    EXPECT_TRUE(same->empty());

    // The schema id stays the same, so only the column name can tell the two schemas apart and
    // send table 1 to repair.
    Schema renamed = catalog.tables[0].schema;
    renamed.columns[1].name = "w";
    scratch.write("tables/1/schema.json", schema_to_pretty_json(renamed));
    auto differs = check();
    ASSERT_TRUE(differs.has_value());
    EXPECT_EQ(*differs, std::vector<uint64_t>{1});
}

// A schema file byte for byte as its publication writes it is current
// without being decoded, unless the manifest or the file names another
// schema id.
TEST_F(TableStorage, APublishedSchemaFileIsCurrentOnlyUnderTheSameSchemaId) {
    struct Case {
        const char* label;
        uint64_t file_schema_id;
        uint64_t manifest_schema_id;
        std::vector<uint64_t> repairs;
    };
    const Case cases[] = {
        {"published, manifest current", 3, 3, {}},
        {"published, manifest behind", 3, 2, {1}},
        {"published for the schema before", 2, 3, {1}},
    };
    // The catalog stands at schema id 3 in every case. A table is current only when file and
    // manifest both say 3; with file 3 and manifest 2, or file 2 and manifest 3, table 1 is
    // listed.
    catalog.tables[0].schema.schema_id = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Schema file_schema = catalog.tables[0].schema;
        file_schema.schema_id = c.file_schema_id;
        lay_out_table(1, file_schema);
        // Taken from the fresh layout and written back with just the schema id changed, so nothing
        // else in the manifest can cause the verdict.
        Manifest manifest = manifest_of(1);
        manifest.schema_id = c.manifest_schema_id;
        ASSERT_TRUE(Manifest::write(*open_durable_dir(root, "tables/1"), manifest, std::nullopt).has_value());
        // Both passes read the same files, so the first check must not have changed them.
        for (const bool held : {false, true}) {
            auto verdict = held ? check_through_held_dirs() : check();
            ASSERT_TRUE(verdict.has_value()) << verdict.error().debug();
            EXPECT_EQ(*verdict, c.repairs);
        }
    }
}

// The check hands on the manifest of each table it finds current, as read,
// and its directory as opened, and none of a table it sends to repair (whose
// files the repair rewrites).
TEST_F(TableStorage, HandsOnTheManifestsOfTheCurrentTablesAlone) {
    catalog.next_table_id = 4;
    catalog.tables.push_back(live_table(2, "behind"));
    catalog.tables.push_back(live_table(3, "renamed"));
    // Ids start at 1 and the tables were added in id order, so table id sits at index id - 1.
    for (uint64_t id : {2, 3}) lay_out_table(id, catalog.tables[id - 1].schema);
    Manifest current = manifest_of(1);
    // A recognisable value: finding 42 again shows that the manifest came from disk and was not
    // filled in with defaults.
    current.next_row_id = 42;
    ASSERT_TRUE(Manifest::write(*open_durable_dir(root, "tables/1"), current, std::nullopt).has_value());
    Manifest behind = manifest_of(2);
    behind.schema_id = catalog.tables[1].schema.schema_id - 1;
    ASSERT_TRUE(Manifest::write(*open_durable_dir(root, "tables/2"), behind, std::nullopt).has_value());
    // Changed in the catalog only, after the layout, so the file of table 3 keeps the old name and
    // differs by content while the schema ids still agree.
    catalog.tables[2].schema.columns[1].name = "w";

    TableManifests found;
    OpenTableDirs dirs;
    // The last two scope members receive the results: the manifests and the open directories of
    // the tables found current.
    auto repairs =
        check_table_storage(TableStorageScope{root, std::nullopt, nullptr, &found, &dirs}, catalog, {}, {});
    ASSERT_TRUE(repairs.has_value()) << repairs.error().debug();
    EXPECT_EQ(*repairs, (std::vector<uint64_t>{2, 3}));
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found.contains(1));
    EXPECT_EQ(found.at(1), manifest_of(1));
    EXPECT_EQ(found.at(1).next_row_id, 42u);
    ASSERT_EQ(dirs.size(), 1u);
    ASSERT_TRUE(dirs.contains(1));
    // Loading through the handed-on directory shows that it is open and belongs to table 1.
    EXPECT_EQ(Manifest::load_in(dirs.at(1), std::nullopt).value().next_row_id, 42u);
}

TEST_F(TableStorage, SchemaFileAtTheLimitIsReadAndOneByteMoreIsRefused) {
    std::string text = schema_to_pretty_json(catalog.tables[0].schema);
    // Padding with spaces keeps the JSON valid, so the size alone decides between the two
    // outcomes.
    text.resize(kSchemaFileLimit, ' ');
    scratch.write("tables/1/schema.json", text);
    EXPECT_TRUE(check().has_value());

    scratch.write("tables/1/schema.json", text + " ");
    auto refused = check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(ErrorKind::ResourceLimitExceeded));
    EXPECT_STREQ(refused.error().static_text(), "recovered schema bytes");
}

TEST_F(TableStorage, RefusesStorageThatIsMissingForeignOrUnreadable) {
    struct Case {
        const char* label;
        std::function<void()> damage;
        ErrorKind kind;
        std::string text;
        // The file a refusal of bytes names; empty when nothing is read.
        std::string damaged = {};
    };
    const std::vector<Case> cases = {
        {"no directory", [&] { std::filesystem::remove_all(scratch.at("tables/1")); }, ErrorKind::NotFound,
         "catalog table 1 storage is missing"},
        {"manifest of another table",
         [&] {
             // A well-formed manifest that names table 9 inside the directory of table 1: it reads
             // without trouble, and the identity comparison is what refuses it.
             Manifest other;
             other.table_id = 9;
             auto dir = open_durable_dir(root, "tables/1");
             ASSERT_TRUE(Manifest::write(*dir, other, std::nullopt).has_value());
         },
         ErrorKind::Conflict, "catalog table 1 storage identity mismatch"},
        {"schema file that does not parse", [&] { scratch.write("tables/1/schema.json", "{"); }, ErrorKind::Schema,
         "decode recovered schema: ", "tables/1/schema.json"},
        {"manifest with a flipped byte",
         [&] {
             // One flipped bit in the middle of the file is enough for the checksum to disagree.
             std::string bytes = scratch.read("tables/1/_mf");
             bytes[bytes.size() / 2] ^= 1;
             scratch.write("tables/1/_mf", bytes);
         },
         ErrorKind::ChecksumMismatch, "manifest", "tables/1/_mf"},
    };
    // Walked from the root, or through the directories the open holds: the
    // same refusals, naming the same files.
    for (const bool held : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (held ? ", held directory" : ""));
            // Each case starts from whole storage again, since the case before may have removed
            // the directory or spoiled a file.
            lay_out_table(1, catalog.tables[0].schema);
            // Has to come before the check, because the held variant opens the directories as it
            // starts.
            c.damage();
            auto refused = held ? check_through_held_dirs() : check();
            ASSERT_FALSE(refused.has_value());
            EXPECT_TRUE(refused.error().is(c.kind)) << refused.error().debug();
            // Compared as a prefix, because the decode message goes on with the parser's own
            // detail.
            EXPECT_EQ(refused.error().text().substr(0, c.text.size()), c.text);
            if (!c.damaged.empty()) {
                ASSERT_NE(refused.error().damage(), nullptr) << refused.error().debug();
                EXPECT_EQ(refused.error().damage()->path, scratch.at(c.damaged));
            }
        }
    }
}

TEST_F(TableStorage, ReplayCreatedTablesMayLackStorageAndDroppedTablesAreNotLookedAt) {
    catalog.tables.push_back(live_table(2, "a"));
    // Table 3 has no directory on disk, yet neither check below complains about it, because its
    // entry is dropped.
    catalog.tables.push_back(CatalogEntry{3, "old", catalog_table_schema(1), DroppedTable{4}, 1});
    catalog.next_table_id = 4;
    // Table 2 is named as created by replay, so its missing directory becomes a repair and not a
    // refusal.
    auto listed = check({2}, {{2, RecoveredTtl{std::nullopt, 6}}});
    ASSERT_TRUE(listed.has_value()) << listed.error().debug();
    EXPECT_EQ(*listed, std::vector<uint64_t>{2});

    auto missing = check();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "catalog table 2 storage is missing");
}

TEST_F(TableStorage, RepairBuildsMissingStorageAndLeavesACurrentManifestAlone) {
    catalog.tables.push_back(live_table(2, "a"));
    // An id other than table 1's shows that the created manifest takes its schema id from the
    // catalog entry.
    catalog.tables[1].schema.schema_id = 4;
    catalog.next_table_id = 3;
    const ino_t manifest_before = inode_of(scratch.at("tables/1/_mf"));

    // Table 1 is passed although it is current, to show that repair does not replace a manifest
    // that already agrees.
    ASSERT_TRUE(repair_table_storage(TableStorageScope{root}, catalog, {1, 2}).has_value());
    for (const char* rel : {"tables/2/_wal", "tables/2/_runs", "tables/2/schema.json"}) {
        EXPECT_TRUE(scratch.has(rel)) << rel;
    }
    const Manifest created = manifest_of(2);
    EXPECT_EQ(created.table_id, 2u);
    EXPECT_EQ(created.schema_id, 4u);
    EXPECT_TRUE(created.runs.empty());
    EXPECT_FALSE(created.ttl.has_value());
    EXPECT_EQ(inode_of(scratch.at("tables/1/_mf")), manifest_before);
    auto rechecked = check();
    ASSERT_TRUE(rechecked.has_value()) << rechecked.error().debug();
    EXPECT_TRUE(rechecked->empty());

    // No catalog entry has id 7, so the plan and the catalog contradict each other, and that is
    // reported as a corrupt log.
    auto lost = repair_table_storage(TableStorageScope{root}, catalog, {7});
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(lost.error().is(ErrorKind::CorruptWal));
    EXPECT_EQ(lost.error().text(), "recovery storage plan lost its catalog table");
}

TEST_F(TableStorage, RecoveredTtlPoliciesReachTheManifests) {
    Schema timed = catalog.tables[0].schema;
    timed.columns.push_back(catalog_column(3, "ts", TypeId(TypeKind::TimestampNanos)));
    catalog.tables[0].schema = timed;
    const TtlPolicy policy{3, 10};
    lay_out_table(1, timed, policy);
    const ino_t before = inode_of(scratch.at("tables/1/_mf"));

    // The manifest already holds this policy, so nothing is written and the inode stays the same.
    ASSERT_TRUE(write_recovered_ttl_policies(TableStorageScope{root}, catalog, {{1, RecoveredTtl{policy, 9}}}).has_value());
    EXPECT_EQ(inode_of(scratch.at("tables/1/_mf")), before);

    // A recovered entry without a policy is not the same as no entry: it clears the policy in the
    // manifest.
    ASSERT_TRUE(write_recovered_ttl_policies(TableStorageScope{root}, catalog, {{1, RecoveredTtl{std::nullopt, 9}}}).has_value());
    EXPECT_FALSE(manifest_of(1).ttl.has_value());

    // The step before left the manifest without a policy, so finding none now shows that a dropped
    // table's entry is skipped.
    catalog.tables[0].state = DroppedTable{5};
    ASSERT_TRUE(write_recovered_ttl_policies(TableStorageScope{root}, catalog, {{1, RecoveredTtl{policy, 9}}}).has_value());
    EXPECT_FALSE(manifest_of(1).ttl.has_value());
}

}  // namespace
}  // namespace rerazuder::core
