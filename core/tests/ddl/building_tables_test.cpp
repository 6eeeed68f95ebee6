#include "core/src/ddl/building_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/ddl/table_drop.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/database/table_ddl_fixture.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using table_ddl_test::DdlDatabase;
using table_ddl_test::entry_with_id;
using table_ddl_test::last_ddl;
using table_ddl_test::two_columns;

const std::string kBuild = "__rerazuder_ctas_build_1";

// Three columns, so a rebuild can be told from the table it replaces.
Schema three_columns() {
    Schema schema = two_columns();
    schema.columns.push_back(catalog_testing::catalog_column(3, "w", TypeId(TypeKind::Int64)));
    return schema;
}

TEST(BuildingTables, ACtasTableIsFilledHiddenThenPublishedByRenameWithItsRowsAcrossReopen) {
    DdlDatabase d;
    const Catalog before = d.catalog();
    auto built = create_ctas_building_table(d.db(), kBuild, "t", "q1", two_columns());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    const Catalog building = d.catalog();
    const CatalogEntry* entry = find_building_table(building.tables, kBuild);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->table_id, *built);
    EXPECT_EQ(entry->building()->intended_name, "t");
    EXPECT_EQ(entry->building()->query_id, "q1");
    EXPECT_EQ(find_live_table(building.tables, "t"), nullptr);
    // Not a catalog command.
    EXPECT_EQ(building.catalog_version, before.catalog_version);
    EXPECT_EQ(building.command_log, before.command_log);
    EXPECT_EQ(building.next_table_id, *built + 1);
    const std::vector<DdlOp> created = last_ddl(d.log());
    ASSERT_FALSE(created.empty());
    const auto& record = std::get<DdlOp::CreateBuildingTable>(created[0].value);
    EXPECT_EQ(record.build_name, kBuild);
    EXPECT_EQ(record.intended_name, "t");

    d.write_rows(*built, 1, 3);
    auto published = publish_ctas_rename(d.db(), kBuild, "t");
    ASSERT_TRUE(published.has_value()) << published.error().message();
    const Catalog live = d.catalog();
    ASSERT_NE(find_live_table(live.tables, "t"), nullptr);
    EXPECT_EQ(find_live_table(live.tables, "t")->table_id, *built);
    EXPECT_EQ(find_building_table(live.tables, kBuild), nullptr);
    EXPECT_EQ(live.catalog_version, before.catalog_version);
    EXPECT_EQ(std::get<DdlOp::PublishBuildingTable>(last_ddl(d.log())[0].value),
              (DdlOp::PublishBuildingTable{*built, "t"}));
    EXPECT_EQ(d.engine_name(*built), "t");
    EXPECT_EQ(d.row_count(*built), 3u);

    d.reopen();
    ASSERT_NE(find_live_table(d.catalog().tables, "t"), nullptr);
    EXPECT_EQ(d.engine_name(*built), "t");
    EXPECT_EQ(d.row_count(*built), 3u);
}

TEST(BuildingTables, ADiscardedBuildingTableIsDroppedWithoutACommandAndItsBuildNameIsFreeAgain) {
    DdlDatabase d;
    auto built = create_ctas_building_table(d.db(), kBuild, "t", "q1", two_columns());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    d.write_rows(*built, 1, 2);
    const Catalog before = d.catalog();
    ASSERT_TRUE(drop_ctas_building_table(d.db(), kBuild).has_value());
    const Catalog after = d.catalog();
    EXPECT_TRUE(entry_with_id(after, *built)->is_dropped());
    EXPECT_EQ(after.catalog_version, before.catalog_version);
    EXPECT_EQ(after.security_version, before.security_version + 1);
    EXPECT_FALSE(d.mounted(*built));

    d.reopen();
    EXPECT_TRUE(entry_with_id(d.catalog(), *built)->is_dropped());
    EXPECT_FALSE(d.mounted(*built));
    auto again = create_ctas_building_table(d.db(), kBuild, "t", "q2", two_columns());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(d.row_count(*again), 0u);
}

// The identity rules are judged before the permission: a caller without
// `ddl` still gets the identity's message.
TEST(BuildingTables, IdentityRefusalsComeFirstWithTheirTexts) {
    database_test::CoreOptions options;
    options.catalog.require_auth = true;
    options.catalog.security_version = 1;
    options.catalog.users = {database_test::user(1, "alice", {})};
    database_test::ScratchCore scratch(options);
    const Catalog catalog = scratch.core().catalog().snapshot();
    const Database alice(scratch.shared(), build_principal(catalog.users[0], catalog.roles));
    const std::string prefix_only = "__rerazuder_ctas_build_";
    const std::string almost = "__rerazuder_ctas_build";
    const MaterializedViewEntry blank_view{"t", " \t\n", 0, std::nullopt};
    const MaterializedViewEntry other_view{"u", "SELECT 1", 0, std::nullopt};

    struct Case {
        const char* what;
        std::function<Result<void>()> run;
        const char* message;
    };
    auto as_void = [](auto result) -> Result<void> {
        if (!result) return fail(std::move(result.error()));
        return {};
    };
    const Case cases[] = {
        {"user table in the reserved namespace",
         [&] { return as_void(create_user_table(alice, prefix_only + "x", two_columns())); },
         "table names beginning with __rerazuder_ctas_build_ are reserved"},
        {"ctas final name reserved",
         [&] { return as_void(create_ctas_building_table(alice, kBuild, prefix_only + "t", "q", two_columns())); },
         "invalid CTAS building-table identity"},
        {"ctas empty query id", [&] { return as_void(create_ctas_building_table(alice, kBuild, "t", "", two_columns())); },
         "invalid CTAS building-table identity"},
        {"ctas build name one byte short of the prefix",
         [&] { return as_void(create_ctas_building_table(alice, almost, "t", "q", two_columns())); },
         "invalid CTAS building-table identity"},
        {"ctas empty final name", [&] { return as_void(create_ctas_building_table(alice, kBuild, "", "q", two_columns())); },
         "invalid CTAS building-table identity"},
        {"rebuild target reserved",
         [&] { return as_void(create_rebuilding_table(alice, kBuild, prefix_only, "q", two_columns())); },
         "invalid rebuilding-table identity"},
        {"rebuild of no live table", [&] { return as_void(create_rebuilding_table(alice, kBuild, "t", "q", two_columns())); },
         "table t not found"},
        {"publish from an unreserved name", [&] { return as_void(publish_ctas_rename(alice, "t", "u")); },
         "invalid CTAS publish identity"},
        {"publish to a reserved name", [&] { return as_void(publish_ctas_rename(alice, kBuild, prefix_only)); },
         "invalid CTAS publish identity"},
        {"drop of a name one byte short", [&] { return drop_ctas_building_table(alice, almost); },
         "not a CTAS building table"},
        {"replacement from an unreserved name", [&] { return as_void(replace_table_with_rebuilt(alice, "x", "t")); },
         "invalid rebuilding-table publish identity"},
        {"replacement of an empty target", [&] { return as_void(replace_table_with_rebuilt(alice, kBuild, "")); },
         "invalid rebuilding-table publish identity"},
        {"replacement view with a blank query",
         [&] { return as_void(replace_table_with_rebuilt(alice, kBuild, "t", blank_view)); },
         "invalid materialized-view replacement"},
        {"replacement view of another name",
         [&] { return as_void(replace_table_with_rebuilt(alice, kBuild, "t", other_view)); },
         "invalid materialized-view replacement"},
        {"view publication with a blank query",
         [&] { return as_void(publish_materialized_view(alice, kBuild, "t", blank_view)); },
         "invalid materialized-view publication"},
        {"view publication under another name",
         [&] { return as_void(publish_materialized_view(alice, kBuild, "t", other_view)); },
         "invalid materialized-view publication"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = c.run();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), c.message);
    }
    EXPECT_EQ(scratch.core().catalog().snapshot(), catalog);
    // A name one byte short of the prefix is an ordinary name: only the
    // permission stops it.
    auto ordinary = create_user_table(alice, almost, two_columns());
    ASSERT_FALSE(ordinary.has_value());
    EXPECT_EQ(ordinary.error().kind(), ErrorKind::PermissionDenied);
}

TEST(BuildingTables, ABuildIsRefusedWhenItsFinalNameIsTakenOrAlreadyBeingBuilt) {
    DdlDatabase d;
    ASSERT_TRUE(create_user_table(d.db(), "t", two_columns()).has_value());
    ASSERT_TRUE(create_ctas_building_table(d.db(), kBuild, "u", "q", two_columns()).has_value());
    const Catalog before = d.catalog();
    struct Case {
        const char* what;
        std::string build;
        std::string final_name;
        const char* message;
    };
    const Case cases[] = {
        {"final name live", "__rerazuder_ctas_build_2", "t", "table t changed or is already being built"},
        {"final name reserved", "__rerazuder_ctas_build_2", "u", "table u changed or is already being built"},
        {"build name taken", kBuild, "v", "building table __rerazuder_ctas_build_1 already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = create_ctas_building_table(d.db(), c.build, c.final_name, "q", two_columns());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), c.message);
    }
    auto live = create_user_table(d.db(), "u", two_columns());
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error().text(), "table u already exists or is being built");
    EXPECT_EQ(d.catalog(), before);
}

TEST(BuildingTables, ARebuiltTableTakesTheTargetsPlaceWithGrantsCutToItsColumnsAcrossReopen) {
    DdlDatabase d;
    auto old_id = create_user_table(d.db(), "t", three_columns());
    ASSERT_TRUE(old_id.has_value()) << old_id.error().message();
    d.write_rows(*old_id, 1, 5);
    ASSERT_TRUE(create_role(d.db(), "r").has_value());
    ASSERT_TRUE(grant_permission(d.db(), "r", Permission::select_columns("t", {"v", "w"})).has_value());
    ASSERT_TRUE(grant_permission(d.db(), "r", Permission::update_columns("t", {"w"})).has_value());

    auto rebuilt = create_rebuilding_table(d.db(), kBuild, "t", "q", two_columns());
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    EXPECT_EQ(find_building_table(d.catalog().tables, kBuild)->building()->replaces_table_id, *old_id);
    d.write_rows(*rebuilt, 1, 2);
    auto replaced = replace_table_with_rebuilt(d.db(), kBuild, "t");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();

    auto check = [&](const Catalog& catalog) {
        ASSERT_NE(find_live_table(catalog.tables, "t"), nullptr);
        EXPECT_EQ(find_live_table(catalog.tables, "t")->table_id, *rebuilt);
        EXPECT_EQ(entry_with_id(catalog, *old_id)->state, TableState(DroppedTable{*replaced}));
        EXPECT_EQ(catalog.roles[0].permissions, std::vector<Permission>{Permission::select_columns("t", {"v"})});
        EXPECT_TRUE(validate_catalog(catalog, engine_record_checks()).has_value());
        EXPECT_FALSE(d.mounted(*old_id));
        EXPECT_EQ(d.engine_name(*rebuilt), "t");
        EXPECT_EQ(d.row_count(*rebuilt), 2u);
    };
    check(d.catalog());
    const std::vector<DdlOp> records = last_ddl(d.log());
    const auto& record = std::get<DdlOp::ReplaceBuildingTable>(records[0].value);
    EXPECT_EQ(record, (DdlOp::ReplaceBuildingTable{*rebuilt, *old_id, "t"}));
    d.reopen();
    check(d.catalog());
}

TEST(BuildingTables, AReplacementIsRefusedWhenItsTargetWentWhileItWasBuilt) {
    DdlDatabase d;
    ASSERT_TRUE(create_user_table(d.db(), "t", two_columns()).has_value());
    ASSERT_TRUE(create_rebuilding_table(d.db(), kBuild, "t", "q", two_columns()).has_value());
    // While the build heads for the name no other table can take it; the
    // target can only go.
    ASSERT_TRUE(drop_table(d.db(), "t", false).has_value());
    EXPECT_EQ(create_user_table(d.db(), "t", two_columns()).error().text(), "table t already exists or is being built");
    const Catalog before = d.catalog();
    auto refused = replace_table_with_rebuilt(d.db(), kBuild, "t");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), "table t changed while its replacement was built");
    EXPECT_EQ(d.catalog(), before);

    auto not_a_replacement = replace_table_with_rebuilt(d.db(), "__rerazuder_ctas_build_none", "t");
    ASSERT_FALSE(not_a_replacement.has_value());
    EXPECT_EQ(not_a_replacement.error().text(), "building table __rerazuder_ctas_build_none not found");
}

TEST(BuildingTables, ARebuildThatWouldLeaveAForeignKeyWithoutItsKeyIsRefused) {
    DdlDatabase d;
    ASSERT_TRUE(create_user_table(d.db(), "t", table_ddl_test::keyed()).has_value());
    Schema child = two_columns();
    child.constraints.foreign_keys.push_back(ForeignKey{1, "fk_t", {2}, "t", {1}});
    ASSERT_TRUE(create_user_table(d.db(), "c", child).has_value());
    ASSERT_TRUE(create_rebuilding_table(d.db(), kBuild, "t", "q", two_columns()).has_value());
    const Catalog before = d.catalog();
    const std::size_t log_size = d.log().size();
    auto refused = replace_table_with_rebuilt(d.db(), kBuild, "t");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "foreign key fk_t does not reference a unique key");
    EXPECT_EQ(d.catalog(), before);
    EXPECT_EQ(d.log().size(), log_size);
    d.reopen();
}

TEST(BuildingTables, AFailedBuildingCreationLeavesNoFilesTheNextTableOfItsIdMeets) {
    DdlDatabase d;
    const std::uint64_t next_id = d.catalog().next_table_id;
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("table.create.manifest", fault::FailAction{}, 1);
        EXPECT_FALSE(create_ctas_building_table(d.db(), kBuild, "t", "q", two_columns()).has_value());
    }
    EXPECT_FALSE(d.root().dir().has("tables/" + std::to_string(next_id)));
    EXPECT_EQ(find_building_table(d.catalog().tables, kBuild), nullptr);
    auto built = create_ctas_building_table(d.db(), kBuild, "t", "q", two_columns());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(*built, next_id);
    EXPECT_EQ(d.row_count(*built), 0u);
}

TEST(BuildingTables, AViewPublishedWithItsTableIsRegisteredAtThePublicationEpochAcrossReopen) {
    DdlDatabase d;
    ASSERT_TRUE(create_ctas_building_table(d.db(), kBuild, "v", "q", two_columns()).has_value());
    auto published = publish_materialized_view(d.db(), kBuild, "v", MaterializedViewEntry{"v", "SELECT 1", 0, {}});
    ASSERT_TRUE(published.has_value()) << published.error().message();
    const MaterializedViewEntry expected{"v", "SELECT 1", *published, {}};
    EXPECT_EQ(d.catalog().materialized_views, std::vector<MaterializedViewEntry>{expected});
    const std::vector<DdlOp> records = last_ddl(d.log());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<DdlOp::PublishBuildingTable>(records[0].value));
    const auto& view = std::get<DdlOp::SetMaterializedView>(records[1].value);
    EXPECT_EQ(view.name, "v");
    EXPECT_EQ(std::string(view.definition_json.begin(), view.definition_json.end()), to_json_text(expected));
    d.reopen();
    EXPECT_EQ(d.catalog().materialized_views, std::vector<MaterializedViewEntry>{expected});
}

}  // namespace
}  // namespace rerazuder::core
