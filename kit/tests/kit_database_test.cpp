#include <gtest/gtest.h>

#include "core/include/catalog.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/database_assembly.h"
#include "core/include/database/open_front_ends.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/ddl/table_drop.h"
#include "core/include/files.h"
#include "core/include/conditions.h"
#include "core/include/reads/table_reads.h"
#include "core/include/reads/value_key_bytes.h"
#include "fault/include/testing.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/migration.h"
#include "kit-core/include/schema/schema_file_text.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_schema_file.h"
#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::KitDatabaseFixture;

std::vector<std::string> missing_internal_tables(const KitDatabase& db) {
    std::vector<std::string> missing;
    for (const auto& [name, schema] : kit_internal_table_schemas()) {
        if (!core::table_id_by_name(db.engine()->core(), name)) missing.push_back(name);
    }
    return missing;
}

// Every one of the kit's tables waits for its first write: none is there
// after a create or an open. A sequence drawn then reads the absent table as
// empty and makes it, and the next open finds the value drawn.
void expect_no_internal_table_until_a_first_write(const std::string& path) {
    auto db = KitDatabase::open(path);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(missing_internal_tables(**db).size(), kit_internal_table_schemas().size());
    auto first = (*db)->allocate_sequence("drawn", 2);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, 1);
    db->reset();
    auto reopened = KitDatabase::open(path);
    ASSERT_TRUE(reopened) << reopened.error().text();
    auto next = (*reopened)->allocate_sequence("drawn", 1);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(*next, 3);
}

TEST_F(KitDatabaseFixture, CreateThenOpenKeepsSchemaAndMakesNoInternalTable) {
    const Schema schema = testing::two_table_schema();
    auto db = create_db(schema);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->table_names(), (std::vector<std::string>{"users", "pairs"}));
    EXPECT_EQ(missing_internal_tables(*db).size(), kit_internal_table_schemas().size());
    for (const char* name : {"users", "pairs"}) EXPECT_TRUE(core::table_id_by_name(db->engine()->core(), name));

    // A second open in the process is refused while the first is held.
    auto second = KitDatabase::open(db_path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, KitErrorKind::DatabaseLocked);
    db.reset();

    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(schema_file_text((*reopened)->schema()), schema_file_text(schema));
    EXPECT_EQ((*reopened)->root(), db_path());
    EXPECT_EQ(missing_internal_tables(**reopened).size(), kit_internal_table_schemas().size());
}

// The epoch CATALOG records, read from the root as an open would.
std::uint64_t catalog_epoch_at(const std::string& path) {
    auto root = core::open_durable_root(path);
    EXPECT_TRUE(root.has_value());
    if (!root) return 0;
    auto catalog = core::read_root_catalog(*root, nullptr);
    EXPECT_TRUE(catalog.has_value() && catalog->has_value());
    return catalog && *catalog ? (*catalog)->db_epoch : 0;
}

// The last holder letting go closes the engine cleanly: CATALOG records the
// last commit's epoch, which only a clean close writes. While another holder
// keeps the engine, the kit database's end closes nothing.
TEST_F(KitDatabaseFixture, TheLastHolderClosesTheEngineCleanly) {
    auto db = create_db();
    ASSERT_TRUE(db);
    commit_rows(*db, "users", {R"({"id":1,"name":"a"})", R"({"id":2,"name":"b"})"});
    const std::uint64_t last = db->engine()->core().data_version();
    ASSERT_GT(last, catalog_epoch_at(db_path()));

    std::shared_ptr<core::Database> kept = db->engine();
    db.reset();
    EXPECT_LT(catalog_epoch_at(db_path()), last);
    ASSERT_TRUE(core::close_database(kept).has_value());
    EXPECT_EQ(catalog_epoch_at(db_path()), last);

    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    commit_rows(**reopened, "users", {R"({"id":3,"name":"c"})"});
    const std::uint64_t after = (*reopened)->engine()->core().data_version();
    reopened->reset();
    EXPECT_EQ(catalog_epoch_at(db_path()), after);
    auto again = KitDatabase::open(db_path());
    ASSERT_TRUE(again) << again.error().text();
    KitTransaction txn = (*again)->begin();
    for (int64_t id : {1, 2, 3}) {
        auto row = txn.get_by_pk("users", testing::value("{\"id\":" + std::to_string(id) + "}"));
        ASSERT_TRUE(row.has_value()) << row.error().text();
        EXPECT_TRUE(row->has_value()) << id;
    }
}

TEST_F(KitDatabaseFixture, OpenAndCreateRefusals) {
    auto missing = KitDatabase::open(dir_.at("nowhere"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, KitErrorKind::Integrity);

    // An engine database without the kit's schema file.
    {
        auto engine = core::create_database_at(dir_.at("bare"), {});
        ASSERT_TRUE(engine) << engine.error().message();
    }
    auto bare = KitDatabase::open(dir_.at("bare"));
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind, KitErrorKind::Migration);
    EXPECT_TRUE(bare.error().text().starts_with("migration error: cannot read schema file: ")) << bare.error().text();
    // The failed open let the engine database go again.
    auto engine_again = core::open_database_at(dir_.at("bare"), {});
    EXPECT_TRUE(engine_again) << engine_again.error().message();
    engine_again->reset();

    ASSERT_TRUE(create_db());
    auto again = KitDatabase::create(db_path(), testing::two_table_schema());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, KitErrorKind::Validation);
    EXPECT_TRUE(again.error().text().starts_with("validation error: database already exists at "))
        << again.error().text();
}

TEST_F(KitDatabaseFixture, DroppedInternalTableReadsEmptyAndIsMadeAgainByItsNextWrite) {
    auto db = create_db();
    ASSERT_TRUE(db);
    ASSERT_EQ(db->allocate_sequence("s", 5).value_or(0), 1);
    ASSERT_TRUE(core::table_id_by_name(db->engine()->core(), kSequencesTable));
    ASSERT_TRUE(core::drop_table(*db->engine(), std::string(kSequencesTable), false).has_value());
    db.reset();
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_FALSE(core::table_id_by_name((*reopened)->engine()->core(), kSequencesTable));
    // The values drawn went with the table: the sequence starts again.
    auto drawn = (*reopened)->allocate_sequence("s", 1);
    ASSERT_TRUE(drawn) << drawn.error().text();
    EXPECT_EQ(*drawn, 1);
    EXPECT_TRUE(core::table_id_by_name((*reopened)->engine()->core(), kSequencesTable));
}

TEST_F(KitDatabaseFixture, TableNamesLeaveOutOnlyTheInternalPrefix) {
    Table hidden = testing::table(1, "__kit_mine", {testing::column(1, "id")});
    Table shown = testing::table(2, "__ki", {testing::column(1, "id")});
    auto schema = Schema::from_tables({hidden, shown});
    ASSERT_TRUE(schema);
    auto db = create_db(*schema);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->table_names(), (std::vector<std::string>{"__ki"}));
}

// A failed create takes back what it made, so the same create succeeds next.
TEST_F(KitDatabaseFixture, FailedCreateIsRetriedAtTheSamePath) {
    for (const bool root_existed : {false, true}) {
        const std::string path = dir_.at(root_existed ? "empty-root" : "new-root");
        if (root_existed) dir_.mkdirs(root_existed ? "empty-root" : "new-root");
        {
            fault::testing::InjectionScope faults;
            // The first table the create makes fails; the engine database exists by then.
            fault::testing::arm("table.create.schema_file", fault::FailAction{}, 1);
            auto failed = KitDatabase::create(path, testing::two_table_schema());
            ASSERT_FALSE(failed) << path;
        }
        EXPECT_EQ(std::filesystem::exists(path), root_existed) << path;
        if (root_existed) {
            EXPECT_TRUE(std::filesystem::is_empty(path)) << path;
        }
        auto retried = KitDatabase::create(path, testing::two_table_schema());
        ASSERT_TRUE(retried) << path << ": " << retried.error().text();
        EXPECT_EQ((*retried)->table_names(), (std::vector<std::string>{"users", "pairs"}));
        retried->reset();
        expect_no_internal_table_until_a_first_write(path);
    }
}

// A create killed after the engine's database was made but before the kit
// schema was published: a retried create finishes it, unless a row is
// there, which no such create can have left and which is never cleared.
TEST_F(KitDatabaseFixture, CreateKilledBeforeItsSchemaFileIsRetriedButARootWithRowsIsKept) {
    for (const bool with_row : {false, true}) {
        const std::string path = dir_.at(with_row ? "with-row" : "unfinished");
        {
            auto db = KitDatabase::create(path, testing::two_table_schema());
            ASSERT_TRUE(db) << db.error().text();
            if (with_row) commit_rows(**db, "users", {R"({"id":1,"name":"a"})"});
        }
        ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(path) / std::string(kKitSchemaFileName)));
        ASSERT_FALSE(KitDatabase::open(path)) << path;

        auto retried = KitDatabase::create(path, testing::two_table_schema());
        if (with_row) {
            ASSERT_FALSE(retried);
            EXPECT_NE(retried.error().text().find("database already exists"), std::string::npos)
                << retried.error().text();
            auto engine = core::open_database_at(path, core::RootAccess{});
            ASSERT_TRUE(engine) << engine.error().text();
            auto rows = with_engine_table(**engine, "users", [](core::TableLockGuard& guard) -> KitResult<uint64_t> {
                return guard.table().counters().row_count;
            });
            ASSERT_TRUE(rows);
            EXPECT_EQ(*rows, 1u);
            ASSERT_TRUE(core::close_database(*engine).has_value());
            continue;
        }
        ASSERT_TRUE(retried) << retried.error().text();
        retried->reset();
        expect_no_internal_table_until_a_first_write(path);
    }
}

// A create killed at any step of any of its publications (each table's
// files, kit_schema.json, CATALOG, the log head among them) is one retried
// create (or, past the head, one open) away from the whole database, which
// then opens as created.
TEST_F(KitDatabaseFixture, CreateKilledAtAnyPublicationStepIsACreateOrAnOpenAwayFromTheWholeDatabase) {
    int cases = 0;
    int roots = 0;
    for (core::PublishStep step : testing::kEveryPublishStep) {
        for (int publication = 1;; ++publication) {
            const std::string path = dir_.at("killed-" + std::to_string(roots++));
            const bool killed = testing::killed_at_publish_step(
                step, publication, [&] { (void)KitDatabase::create(path, testing::two_table_schema()); });
            if (!killed) break;
            ++cases;
            SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(step)) + " of publication " +
                         std::to_string(publication));
            // Once the head is there the creation took effect whole, and
            // only an open is left to do.
            auto retried = KitDatabase::create(path, testing::two_table_schema());
            if (!retried) {
                EXPECT_NE(retried.error().text().find("database already exists"), std::string::npos)
                    << retried.error().text();
                retried = KitDatabase::open(path);
            }
            ASSERT_TRUE(retried) << retried.error().text();
            const std::vector<std::string> names = (*retried)->table_names();
            EXPECT_EQ(names, (std::vector<std::string>{"users", "pairs"}));
            retried->reset();
            auto opened = KitDatabase::open(path);
            ASSERT_TRUE(opened) << opened.error().text();
            EXPECT_EQ((*opened)->table_names(), names);
            opened->reset();
            expect_no_internal_table_until_a_first_write(path);
        }
    }
    // Each of the two tables' schema file and manifest, kit_schema.json,
    // CATALOG and the head are among the publications killed.
    EXPECT_GE(cases, 4 * (2 * 2 + 3));
}

TEST_F(KitDatabaseFixture, UnconvertibleTableFailsBeforeTouchingTheDisk) {
    Table bad = testing::table(1, "t", {testing::column(1, "id")});
    bad.check_constraints.push_back(CheckConstraint{"c", "missing > 1"});
    auto schema = Schema::from_tables({bad});
    ASSERT_TRUE(schema);
    auto created = KitDatabase::create(db_path(), *schema);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, KitErrorKind::Validation);
    EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(KitDatabaseFixture, SchemaFileSurvivesAKillAtEachPublicationStep) {
    const Schema old_schema = testing::two_table_schema();
    Table extra = testing::table(3, "extra", {testing::column(1, "id")});
    std::vector<Table> tables = old_schema.tables();
    tables.push_back(extra);
    auto new_schema = Schema::from_tables(tables);
    ASSERT_TRUE(new_schema);
    for (core::PublishStep step : testing::kEveryPublishStep) {
        const std::string what = "killed at step " + std::to_string(static_cast<int>(step));
        testing::ScratchDir root_dir;
        core::DurableDir root = root_dir.root();
        ASSERT_TRUE(write_kit_schema(root, old_schema)) << what;
        ASSERT_TRUE(testing::killed_at_publish_step(step, [&] {
            (void)write_kit_schema(root, *new_schema);
        })) << what;
        auto read = read_kit_schema(root);
        ASSERT_TRUE(read) << what << ": " << read.error().text();
        const std::string text = schema_file_text(*read);
        const bool renamed = step == core::PublishStep::Renamed || step == core::PublishStep::DirectoryFlushed;
        EXPECT_EQ(text, schema_file_text(renamed ? *new_schema : old_schema)) << what;
    }
}

// The schema file read again answers what it holds now, whichever schema
// was read before it, and what one read returns is its caller's own.
TEST_F(KitDatabaseFixture, SchemaFileReadAgainIsTheFileAsItIsNow) {
    const Schema two = testing::two_table_schema();
    std::vector<Table> tables = two.tables();
    tables.push_back(testing::table(3, "extra", {testing::column(1, "id")}));
    auto three = Schema::from_tables(tables);
    ASSERT_TRUE(three);
    testing::ScratchDir root_dir;
    core::DurableDir root = root_dir.root();
    const auto read_text = [&]() -> std::string {
        auto read = read_kit_schema(root);
        return read ? schema_file_text(*read) : read.error().text();
    };
    ASSERT_TRUE(write_kit_schema(root, two));
    {
        auto taken = read_kit_schema(root);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(taken->rename_table(two.tables().front().name, "renamed"));
    }
    EXPECT_EQ(read_text(), schema_file_text(two));
    ASSERT_TRUE(write_kit_schema(root, *three));
    EXPECT_EQ(read_text(), schema_file_text(*three));
    ASSERT_TRUE(write_kit_schema(root, two));
    EXPECT_EQ(read_text(), schema_file_text(two));
    root_dir.write("kit_schema.json", schema_file_text(two) + "\xff");
    auto not_utf8 = read_kit_schema(root);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, KitErrorKind::Migration);
}

TEST_F(KitDatabaseFixture, SchemaFileReadRefusals) {
    testing::ScratchDir root_dir;
    core::DurableDir root = root_dir.root();
    auto missing = read_kit_schema(root);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, KitErrorKind::Migration);

    root_dir.write("kit_schema.json", "{\"by_name\": {}}");
    auto no_tables = read_kit_schema(root);
    ASSERT_FALSE(no_tables);
    EXPECT_EQ(no_tables.error().kind, KitErrorKind::Storage);

    root_dir.write("kit_schema.json", std::string("{\"tables\": []}\xff", 15));
    auto not_utf8 = read_kit_schema(root);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, KitErrorKind::Migration);

    root_dir.write("kit_schema.json", std::string(kKitSchemaFileLimit + 1, ' '));
    auto too_big = read_kit_schema(root);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().kind, KitErrorKind::Migration);
}

TEST(KitInternalTablesTest, SixTablesWithFixedSchemaIds) {
    const auto tables = kit_internal_table_schemas();
    ASSERT_EQ(tables.size(), 6u);
    const std::vector<std::string> names = {"__kit_schema_migrations", "__kit_schema_catalog", "__kit_sequences",
                                            "__kit_unique_keys", "__kit_row_guards", "__kit_migration_locks"};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i].first, names[i]);
        EXPECT_EQ(tables[i].second.schema_id, UINT64_MAX - 1 - i);
        EXPECT_TRUE(tables[i].second.columns.front().flags.primary_key());
        for (const core::ColumnDef& column : tables[i].second.columns) EXPECT_FALSE(column.flags.nullable());
    }
    EXPECT_EQ(utc_timestamp_text().size(), 20u);
}

}  // namespace
}  // namespace rerazuder::kit

namespace rerazuder::kit {
namespace {

struct CountingSession : KitSqlSession {};

TEST_F(KitDatabaseFixture, RefreshPrincipalEmptiesTheSqlSlot) {
    auto db = create_db();
    ASSERT_TRUE(db);
    db->set_sql_session(std::make_shared<CountingSession>());
    ASSERT_TRUE(db->installed_sql_session());
    ASSERT_TRUE(db->refresh_principal());
    EXPECT_FALSE(db->installed_sql_session());
    EXPECT_FALSE(db->require_auth_enabled());
}

TEST_F(KitDatabaseFixture, TableReadsAndFlushes) {
    auto db = create_db();
    ASSERT_TRUE(db);
    auto at = core::current_read_point(db->engine()->core());
    ASSERT_TRUE(at);
    auto empty = db->scan_rows("users", *at);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());
    auto unknown = db->scan_rows("nope", *at);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "integrity error: table nope not found");

    commit_rows(*db, "users", {R"({"id": 4, "name": "dora"})"});
    auto key = core::value_key_bytes(core::Value::int64(4));
    auto later = core::current_read_point(db->engine()->core());
    ASSERT_TRUE(later);
    auto found = db->lookup_row_by_pk("users", key, *later);
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_TRUE(found->row_id.has_value());
    EXPECT_TRUE(found->live_at_snapshot);
    // The row came after the first read point: not live there.
    auto before = db->lookup_row_by_pk("users", key, *at);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->row_id, found->row_id);
    EXPECT_FALSE(before->live_at_snapshot);
    auto rows = db->scan_rows("users", *later);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().row_id.value, *found->row_id);
    EXPECT_EQ(row_text(rows->front(), 2), "dora");
    EXPECT_EQ(row_text(rows->front(), 1), std::nullopt);
    EXPECT_EQ(row_text(rows->front(), 9), std::nullopt);

    // A commit's table checkpoint leaves a row below the flush threshold in
    // memory; flush writes it out, so the table is its one run.
    const auto memory_and_runs = [&] {
        using Shape = std::pair<uint64_t, std::size_t>;
        auto shape = with_engine_table(*db->engine(), "users", [](core::TableLockGuard& guard) -> KitResult<Shape> {
            return Shape(core::in_memory_version_count(guard.table()), guard.table().files().run_refs.size());
        });
        EXPECT_TRUE(shape);
        return shape.value_or(std::pair<uint64_t, std::size_t>());
    };
    EXPECT_EQ(memory_and_runs(), (std::pair<uint64_t, std::size_t>(1, 0)));
    EXPECT_TRUE(db->flush());
    EXPECT_EQ(memory_and_runs(), (std::pair<uint64_t, std::size_t>(0, 1)));
    auto flushed = db->scan_rows("users", *later);
    ASSERT_TRUE(flushed);
    ASSERT_EQ(flushed->size(), 1u);
    EXPECT_EQ(row_text(flushed->front(), 2), "dora");
    EXPECT_TRUE(db->flush_table("users"));
    auto flush_unknown = db->flush_table("nope");
    ASSERT_FALSE(flush_unknown);
    EXPECT_EQ(flush_unknown.error().kind, KitErrorKind::Integrity);
}

}  // namespace
}  // namespace rerazuder::kit
