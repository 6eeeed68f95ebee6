/*
 * Checks what the catalog lookups answer for a catalog written by hand. The tests fill the catalog
 * in CoreOptions or leave it at its defaults, build a ScratchCore from it and read it back through
 * a Database over the same core. No DDL runs, so entries, order and duplicates are just those the
 * test wrote. The ScratchCore is declared before the Database, so the scratch root is still there
 * for as long as the Database is.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/src/database/catalog_access.h"
#include "core/tests/database/database_test_support.h"

namespace rerazuder::core {
namespace {

CatalogEntry entry(std::uint64_t id, std::string name, TableState state = LiveTable{}) {
    CatalogEntry out;
    out.table_id = id;
    out.name = std::move(name);
    out.state = std::move(state);
    return out;
}

TEST(CatalogAccessTest, EntryNamesAreTheLiveTablesInCatalogOrder) {
    database_test::CoreOptions options;
    options.catalog.tables = {
        entry(1, "b"),
        entry(2, "gone", DroppedTable{3}),
        entry(3, "built", BuildingTable{"built", "q", 0, std::nullopt}),
        entry(4, "a"),
    };
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);
    // Entries 2 and 3 drop out because of their state. The others keep catalog order, "b" (id 1)
    // ahead of "a" (id 4), so a sorted result would fail.
    EXPECT_EQ(catalog_entry_names(database), (std::vector<std::string>{"b", "a"}));
}

TEST(CatalogAccessTest, NamedLookupsMatchByteForByteAndTakeTheFirst) {
    database_test::CoreOptions options;
    StoredTrigger first;
    first.name = "audit";
    first.target.name = "t1";
    // The copy keeps the name "audit" and differs in its target alone, so the target read back
    // tells which of the two was found.
    StoredTrigger second = first;
    second.target.name = "t2";
    options.catalog.triggers = {TriggerEntry{first}, TriggerEntry{second}};
    MaterializedViewEntry view;
    view.name = "Totals";
    options.catalog.materialized_views = {view};
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);

    const auto trigger = trigger_by_name(database, "audit");
    ASSERT_TRUE(trigger.has_value());
    EXPECT_EQ(trigger->target.name, "t1");
    EXPECT_FALSE(trigger_by_name(database, "Audit").has_value());
    EXPECT_EQ(triggers(database).size(), 2u);
    EXPECT_TRUE(materialized_view_by_name(database, "Totals").has_value());
    EXPECT_FALSE(materialized_view_by_name(database, "totals").has_value());
}

// A carried external-table record naming `name`, with a marker to tell
// records of one name apart.
ExternalTableEntry external(std::string name, std::string marker) {
    platform::json::JsonObject record;
    record.insert("name", platform::json::JsonValue(std::move(name)));
    record.insert("marker", platform::json::JsonValue(std::move(marker)));
    ExternalTableEntry entry;
    entry.value = platform::json::JsonValue(std::move(record));
    return entry;
}

TEST(CatalogAccessTest, ExternalTablesAreFoundByTheirExactNameFirstMatchFirst) {
    database_test::CoreOptions options;
    ExternalTableEntry unnamed;
    // An array has no "name" member. Placed first, this record must not stop the search for
    // "feed", must not match the empty name, and still counts in the full list of four.
    unnamed.value = platform::json::JsonValue(platform::json::JsonArray{});
    options.catalog.external_tables = {unnamed, external("Feed", "upper"), external("feed", "first"),
                                       external("feed", "second")};
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);

    const auto found = external_table_by_name(database, "feed");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, external("feed", "first"));
    EXPECT_EQ(external_table_by_name(database, "Feed"), external("Feed", "upper"));
    EXPECT_FALSE(external_table_by_name(database, "FEED").has_value());
    EXPECT_FALSE(external_table_by_name(database, "").has_value());
    EXPECT_EQ(external_tables(database).size(), 4u);
}

TEST(CatalogAccessTest, PersistentPragmasAreReadOnlyUnderTheirExactNames) {
    database_test::CoreOptions options;
    options.catalog.user_version = 7;
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);

    EXPECT_EQ(*persistent_pragma(database, "user_version"), std::optional<std::int64_t>(7));
    EXPECT_EQ(*persistent_pragma(database, "application_id"), std::nullopt);
    for (const char* name : {"USER_VERSION", "journal_mode", ""}) {
        auto value = persistent_pragma(database, name);
        ASSERT_FALSE(value.has_value()) << name;
        EXPECT_EQ(value.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(value.error().text(), std::string("unsupported persistent SQL pragma ") + name);
    }
}

TEST(CatalogAccessTest, TriggerConfigStartsAtItsDefaultsAndKeepsTheRecursiveFlag) {
    database_test::ScratchCore scratch;
    const Database database(scratch.shared(), std::nullopt);
    EXPECT_EQ(trigger_config(database), (TriggerConfig{32, 10000, false}));
    // The flag is set through a const Database and must show in the next read, with both numbers
    // left as they were.
    set_recursive_triggers(database, true);
    EXPECT_EQ(trigger_config(database), (TriggerConfig{32, 10000, true}));
}

}  // namespace
}  // namespace rerazuder::core
