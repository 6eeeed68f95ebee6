/*
 * Checks when the kit's own bookkeeping tables come into being and that their contents survive a
 * reopen. A database made through KitDatabase starts without them; a write or a grant that needs
 * one makes it, which the tests see by looking up the known names in the engine's catalog. Other
 * tests cover threads racing for the first write, users with limited rights, and a root that held
 * all these tables from the start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/database_assembly.h"
#include "core/include/database/open_front_ends.h"
#include "core/include/database/table_lookup.h"
#include "core/include/transaction/core_transaction.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_schema_file.h"
#include "kit/src/db/migration_driver.h"
#include "kit/tests/kit_write_schema.h"

namespace rerazuder::kit {
namespace {

using testing::KitDatabaseFixture;
using testing::object;

// Keeps the known names that the catalog can resolve, in the order the kit lists them. Callers
// compare the whole list, so an extra table fails a test just as a missing one does.
std::vector<std::string> present_internal_tables(const KitDatabase& db) {
    std::vector<std::string> present;
    for (const auto& [name, schema] : kit_internal_table_schemas()) {
        if (core::table_id_by_name(db.engine()->core(), name)) present.push_back(name);
    }
    return present;
}

// Writes one row in its own transaction. A refusal may come from the insert or only from the
// commit; both are returned the same way, so callers can check error().kind without knowing which
// step failed.
KitResult<void> insert_row(KitDatabase& db, std::string_view table, std::string_view row) {
    KitTransaction txn = db.begin();
    if (auto inserted = txn.insert(table, object(row)); !inserted) return kit_fail(std::move(inserted.error()));
    auto committed = std::move(txn).commit();
    if (!committed) return kit_fail(std::move(committed.error()));
    return {};
}

// Each first write makes only the kit table it needs; what it wrote there
// is what the next open reads back.
TEST_F(KitDatabaseFixture, AFirstWriteMakesOnlyTheInternalTableItNeedsAndItsRowsOutliveAReopen) {
    // The field made is the exact list of kit tables expected both after first_write and after the
    // reopen. A failed ASSERT inside a callback leaves only that callback, and the loop goes on.
    struct Case {
        const char* what;
        std::function<void(KitDatabase&)> first_write;
        std::vector<std::string> made;
        std::function<void(KitDatabase&)> after_reopen;
    };
    // Drawing 3 numbers from a new sequence returns the first, 1, and uses up 1 to 3, so the draw
    // after the reopen gives 4. The insert into stamped draws one number by default, so 2 comes
    // next. value_or(0) turns a failed draw into 0, which no expectation accepts.
    const std::vector<Case> cases = {
        {"a sequence drawn",
         [](KitDatabase& db) { EXPECT_EQ(db.allocate_sequence("s", 3).value_or(0), 1); },
         {std::string(kSequencesTable)},
         [](KitDatabase& db) { EXPECT_EQ(db.allocate_sequence("s", 1).value_or(0), 4); }},
        {"a sequence default",
         [](KitDatabase& db) { ASSERT_TRUE(insert_row(db, "stamped", R"({"id": 1})")); },
         {std::string(kSequencesTable)},
         [](KitDatabase& db) { EXPECT_EQ(db.allocate_sequence("stamped_seq", 1).value_or(0), 2); }},
        {"a unique key claimed",
         [](KitDatabase& db) { ASSERT_TRUE(insert_row(db, "users", R"({"id": 1, "email": "a"})")); },
         {std::string(kUniqueKeysTable)},
         [](KitDatabase& db) {
             auto again = insert_row(db, "users", R"({"id": 2, "email": "a"})");
             ASSERT_FALSE(again);
             EXPECT_EQ(again.error().kind, KitErrorKind::Duplicate);
             EXPECT_TRUE(insert_row(db, "users", R"({"id": 3, "email": "b"})"));
         }},
        {"a parent row guarded",
         [](KitDatabase& db) {
             // Node 1 has no parent. Node 2 refers to it, and that reference brings in the guard
             // table, so two inserts leave a single guard row.
             ASSERT_TRUE(insert_row(db, "nodes", R"({"id": 1})"));
             ASSERT_TRUE(insert_row(db, "nodes", R"({"id": 2, "parent_id": 1})"));
         },
         {std::string(kRowGuardsTable)},
         [](KitDatabase& db) {
             auto at = core::current_read_point(db.engine()->core());
             ASSERT_TRUE(at);
             auto guards = db.scan_rows(kRowGuardsTable, *at);
             ASSERT_TRUE(guards) << guards.error().text();
             EXPECT_EQ(guards->size(), 1u);
         }},
        {"a migration recorded",
         [](KitDatabase& db) {
             // A run with nothing pending writes nothing and makes nothing.
             ASSERT_TRUE(db.migrate({}));
             EXPECT_TRUE(present_internal_tables(db).empty());
             ASSERT_TRUE(db.migrate({Migration{1, "first", {}}}));
         },
         {std::string(kSchemaMigrationsTable)},
         [](KitDatabase& db) {
             auto applied = read_applied_migrations(db);
             ASSERT_TRUE(applied) << applied.error().text();
             ASSERT_EQ(applied->size(), 1u);
             EXPECT_EQ(applied->front().name, "first");
             EXPECT_TRUE(db.migrate({Migration{1, "first", {}}}));
         }},
    };
    int roots = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter gives each case its own directory, first-0, first-1 and so on, so no case
        // sees tables made by another.
        const std::string path = dir_.at("first-" + std::to_string(roots++));
        {
            auto db = KitDatabase::create(path, testing::write_schema());
            ASSERT_TRUE(db) << db.error().text();
            // A write that needs none of them makes none.
            ASSERT_TRUE(insert_row(**db, "customers", R"({"id": 1})"));
            EXPECT_TRUE(present_internal_tables(**db).empty());
            c.first_write(**db);
            EXPECT_EQ(present_internal_tables(**db), c.made);
        }
        // The first handle went out of scope with the block above, so this is a real reopen. No
        // schema is passed; it has to come from the root.
        auto reopened = KitDatabase::open(path);
        ASSERT_TRUE(reopened) << reopened.error().text();
        EXPECT_EQ(present_internal_tables(**reopened), c.made);
        c.after_reopen(**reopened);
    }
}

// Writers racing to be the first to need a kit table all commit, over one
// table of that name.
TEST_F(KitDatabaseFixture, ConcurrentFirstWritesShareOneInternalTable) {
    auto db = create_db(testing::write_schema());
    ASSERT_TRUE(db);
    constexpr int kWriters = 6;
    // Each thread writes only its own slot, and the slots are read after the join, so they need no
    // lock.
    std::vector<KitResult<void>> outcomes(kWriters, KitResult<void>{});
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            const std::string row = R"({"id": )" + std::to_string(i + 1) + R"(, "email": "e)" + std::to_string(i) + R"("})";
            // A conflicting commit is the ordinary outcome of a race on the
            // key rows; the retry must then find the table there.
            for (int attempt = 0; attempt < 20; ++attempt) {
                // Ids and emails differ between writers, so none duplicates another. Success or
                // any error but a conflict ends the loop at once; if all 20 attempts conflict, the
                // last conflict stays in the slot and fails the check below.
                outcomes[i] = insert_row(*db, "users", row);
                if (outcomes[i] || outcomes[i].error().kind != KitErrorKind::Conflict) break;
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(outcomes[i]) << i << ": " << outcomes[i].error().text();
    std::size_t named = 0;
    // Counts live entries instead of looking the name up, because a lookup yields one id and would
    // not reveal a second table of that name.
    db->engine()->core().catalog().read([&](const core::Catalog& catalog) {
        named = static_cast<std::size_t>(std::count_if(catalog.tables.begin(), catalog.tables.end(), [](const auto& entry) {
            return entry.is_live() && entry.name == kUniqueKeysTable;
        }));
    });
    EXPECT_EQ(named, 1u);
    // Id 99 is free and writer 0 committed "e0", so only the email can clash, which shows that the
    // shared table holds the racers' keys.
    auto duplicate = insert_row(*db, "users", R"({"id": 99, "email": "e0"})");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, KitErrorKind::Duplicate);
}

// Rights on the kit's tables can be granted before any write needed them,
// and a user's first write is judged for its rows, never for the making of
// the kit's table it needs (which asks the right to change definitions).
TEST_F(KitDatabaseFixture, AFirstWriteIsJudgedForItsRowsAndGrantsOnInternalTablesComeFirst) {
    {
        auto admin = KitDatabase::create_with_credentials(db_path(), testing::write_schema(), "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        ASSERT_TRUE((*admin)->create_role("writer"));
        ASSERT_TRUE((*admin)->create_role("inserter"));
        ASSERT_TRUE((*admin)->grant_permission("inserter", core::Permission::insert("users")));
        ASSERT_TRUE((*admin)->create_user("eve", "eve-pw"));
        ASSERT_TRUE((*admin)->grant_role("eve", "inserter"));
        ASSERT_TRUE((*admin)->create_user("bob", "bob-pw"));
        // The writer role has no rights yet. Bob gains them through it once the admin's second
        // session grants them.
        ASSERT_TRUE((*admin)->grant_role("bob", "writer"));
        EXPECT_TRUE(present_internal_tables(**admin).empty());
    }
    {
        auto eve = KitDatabase::open_with_credentials(db_path(), "eve", "eve-pw");
        ASSERT_TRUE(eve) << eve.error().text();
        auto refused = insert_row(**eve, "users", R"({"id": 1, "email": "a"})");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, KitErrorKind::PermissionDenied);
        EXPECT_EQ(refused.error().text(), "permission denied: eve lacks INSERT ON users");
    }
    {
        auto admin = KitDatabase::open_with_credentials(db_path(), "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        for (const std::string& table : {std::string("users"), std::string(kUniqueKeysTable)}) {
            ASSERT_TRUE((*admin)->grant_permission("writer", core::Permission::insert(table))) << table;
            ASSERT_TRUE((*admin)->grant_permission("writer", core::Permission::select(table))) << table;
        }
        // No insert into users has succeeded so far, yet the key table must exist once rights on
        // it have been granted.
        EXPECT_TRUE(core::table_id_by_name((*admin)->engine()->core(), kUniqueKeysTable));
    }
    auto bob = KitDatabase::open_with_credentials(db_path(), "bob", "bob-pw");
    ASSERT_TRUE(bob) << bob.error().text();
    auto written = insert_row(**bob, "users", R"({"id": 2, "email": "b"})");
    ASSERT_TRUE(written) << written.error().text();
    // Id 3 is new, so only email "b" clashes. The answer must be Duplicate, not a denial: bob's
    // rights have to suffice for finding the key he claimed.
    auto duplicate = insert_row(**bob, "users", R"({"id": 3, "email": "b"})");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, KitErrorKind::Duplicate);
}

// A root laid out as earlier creates made it, the kit's six tables first and
// all of them created with the database, opens and works: its tables are
// used where they are, none made again.
TEST_F(KitDatabaseFixture, ARootWithEveryInternalTableMadeAtItsCreationOpensAndWorks) {
    const Schema schema = testing::write_schema();
    {
        // Builds the root through the engine directly, since KitDatabase::create makes no kit
        // tables up front. Assigning the kit's tables before appending the schema's puts them
        // first.
        core::InitialContents contents;
        contents.tables = kit_internal_table_schemas();
        for (const Table& table : schema.tables()) {
            auto converted = engine_table_schema(table);
            ASSERT_TRUE(converted) << converted.error().text();
            contents.tables.emplace_back(table.name, std::move(*converted));
        }
        // KitDatabase::open receives only a path, so the schema has to lie in the root as a file.
        auto bytes = kit_schema_file_bytes(schema);
        ASSERT_TRUE(bytes) << bytes.error().text();
        contents.files.emplace_back(std::string(kKitSchemaFileName), std::move(*bytes));
        auto engine = core::create_database_at(db_path(), core::RootAccess{}, std::move(contents));
        ASSERT_TRUE(engine) << engine.error().text();
        ASSERT_TRUE(core::close_database(*engine).has_value());
    }
    std::vector<uint64_t> ids_before;
    // Round 0 notes the table ids before it writes; round 1 reopens the root and compares. A table
    // made anew by those writes would show up as a changed id.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto db = KitDatabase::open(db_path());
        ASSERT_TRUE(db) << db.error().text();
        std::vector<uint64_t> ids;
        for (const auto& [name, table_schema] : kit_internal_table_schemas()) {
            auto id = core::table_id_by_name((*db)->engine()->core(), name);
            ASSERT_TRUE(id) << name;
            ids.push_back(*id);
        }
        if (round == 0) {
            ids_before = ids;
            ASSERT_TRUE(insert_row(**db, "users", R"({"id": 1, "email": "a"})"));
            // Uses up 1 and 2, so the draw in round 1 must return 3.
            EXPECT_EQ((*db)->allocate_sequence("s", 2).value_or(0), 1);
            continue;
        }
        EXPECT_EQ(ids, ids_before);
        auto duplicate = insert_row(**db, "users", R"({"id": 2, "email": "a"})");
        ASSERT_FALSE(duplicate);
        EXPECT_EQ(duplicate.error().kind, KitErrorKind::Duplicate);
        EXPECT_EQ((*db)->allocate_sequence("s", 1).value_or(0), 3);
    }
}

}  // namespace
}  // namespace rerazuder::kit
