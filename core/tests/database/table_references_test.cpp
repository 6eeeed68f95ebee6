// A drop or rename never leaves another object naming a table that is gone:
// a foreign key, an incremental view or a procedure step that names the
// table refuses its drop and follows its rename, and the catalog the change
// publishes is the one the next open accepts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/ddl/building_tables.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/ddl/table_drop.h"
#include "core/src/manifest/manifest.h"
#include "core/src/recovery/catalog_recovery.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_recovery.h"
#include "core/tests/catalog/dependents_fixture.h"
#include "core/tests/database/table_ddl_fixture.h"
#include "core/tests/manifest/manifest_files.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using table_ddl_test::DdlDatabase;
using table_ddl_test::keyed;
using table_ddl_test::last_ddl;
using table_ddl_test::two_columns;

std::uint64_t create_or_fail(const Database& database, const std::string& name, Schema schema) {
    auto created = create_table(database, name, LiveTable{}, std::move(schema));
    EXPECT_TRUE(created.has_value()) << created.error().message();
    return created.value_or(0);
}

// The drop is refused with `message` and changes nothing.
void expect_drop_refused(DdlDatabase& d, const std::string& name, const std::string& message) {
    const Catalog before = d.catalog();
    const std::size_t log_size = d.log().size();
    auto refused = drop_table(d.db(), name, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), message);
    EXPECT_EQ(d.catalog(), before);
    EXPECT_EQ(d.log().size(), log_size);
}

TEST(TableReferences, AForeignKeyRefusesItsTablesDropAndFollowsItsRenameAcrossReopen) {
    DdlDatabase d;
    const std::uint64_t parent = create_or_fail(d.db(), "parent", keyed());
    Schema child_schema = keyed();
    child_schema.constraints.foreign_keys.push_back(ForeignKey{1, "fk_parent", {2}, "parent", {1}});
    const std::uint64_t child = create_or_fail(d.db(), "child", child_schema);

    expect_drop_refused(d, "parent", "table parent is still referenced by foreign key fk_parent of table child");

    ASSERT_TRUE(rename_table(d.db(), "parent", "elder", false).has_value());
    d.reopen();
    const Catalog renamed = d.catalog();
    ASSERT_NE(find_live_table(renamed.tables, "elder"), nullptr);
    EXPECT_EQ(find_live_table(renamed.tables, "elder")->table_id, parent);
    EXPECT_EQ(find_live_table(renamed.tables, "child")->schema.constraints.foreign_keys[0].ref_table, "elder");
    expect_drop_refused(d, "elder", "table elder is still referenced by foreign key fk_parent of table child");

    // Once the referring table is gone the drop goes through.
    ASSERT_TRUE(drop_table(d.db(), "child", false).has_value());
    ASSERT_TRUE(drop_table(d.db(), "elder", false).has_value());
    d.reopen();
    EXPECT_FALSE(d.mounted(parent));
    EXPECT_FALSE(d.mounted(child));
}

const CatalogEntry* find_entry_by_id(const std::vector<CatalogEntry>& tables, std::uint64_t id) {
    for (const CatalogEntry& entry : tables) {
        if (entry.table_id == id) return &entry;
    }
    return nullptr;
}

// The schema file and the manifest's schema id of a table, as on disk.
std::pair<std::string, std::uint64_t> schema_on_disk(const DdlDatabase& d, std::uint64_t table_id) {
    const std::string dir = d.root().path() + "/tables/" + std::to_string(table_id);
    auto file = platform::fs::open_file(dir + "/" + kSchemaFileName, platform::fs::FileOpen::Read);
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    auto schema = read_schema_file(*file);
    EXPECT_TRUE(schema.has_value()) << schema.error().message();
    auto manifest = testing::load_manifest_at(dir, std::nullopt);
    EXPECT_TRUE(manifest.has_value()) << manifest.error().message();
    return {schema ? schema_to_json_text(*schema) : std::string(), manifest ? manifest->schema_id : 0};
}

std::string mounted_schema(const DdlDatabase& d, std::uint64_t table_id) {
    return schema_to_json_text(lock_table(*d.core().mounted_tables().find(table_id)).table().schema());
}

// A rename carried into other tables' (and a table's own) foreign keys
// publishes their schemas with it, and a database killed right after the
// rename, or at its commit point with none of its files written, reopens
// with every table's schema naming the new table.
TEST(TableReferences, ARenameRewritesTheSchemasOfTheTablesWhoseForeignKeysNameIt) {
    namespace fs = std::filesystem;
    for (const bool at_commit_point : {false, true}) {
        SCOPED_TRACE(at_commit_point ? "killed at the commit point" : "killed after the rename");
        DdlDatabase d;
        Schema parent_schema = keyed();
        parent_schema.constraints.foreign_keys.push_back(ForeignKey{1, "fk_self", {2}, "parent", {1}});
        const std::uint64_t parent = create_or_fail(d.db(), "parent", parent_schema);
        Schema child_schema = keyed();
        child_schema.constraints.foreign_keys.push_back(ForeignKey{1, "fk_parent", {2}, "parent", {1}});
        const std::uint64_t child = create_or_fail(d.db(), "child", child_schema);
        const std::uint64_t other = create_or_fail(d.db(), "other", keyed());
        const Catalog before = d.catalog();

        // What the files held before the rename, to put back for a kill at
        // its commit point.
        const fs::path root = d.root().path();
        const fs::path saved = root.parent_path() / (root.filename().string() + "-before");
        fs::remove_all(saved);
        fs::create_directories(saved / "tables");
        fs::copy_file(root / "CATALOG", saved / "CATALOG");
        for (const std::uint64_t id : {parent, child}) {
            fs::copy(root / "tables" / std::to_string(id), saved / "tables" / std::to_string(id),
                     fs::copy_options::recursive);
        }

        ASSERT_TRUE(rename_table(d.db(), "parent", "elder", false).has_value());
        const Catalog renamed = d.catalog();
        for (const std::uint64_t id : {parent, child}) {
            const auto [schema, manifest_schema_id] = schema_on_disk(d, id);
            const CatalogEntry* entry = find_entry_by_id(renamed.tables, id);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(schema, schema_to_json_text(entry->schema)) << "table " << id;
            EXPECT_EQ(manifest_schema_id, entry->schema.schema_id) << "table " << id;
            EXPECT_EQ(entry->schema.schema_id, find_entry_by_id(before.tables, id)->schema.schema_id + 1);
            EXPECT_EQ(entry->schema.constraints.foreign_keys[0].ref_table, "elder");
            EXPECT_EQ(mounted_schema(d, id), schema_to_json_text(entry->schema)) << "table " << id;
        }
        EXPECT_EQ(find_entry_by_id(renamed.tables, other)->schema.schema_id,
                  find_entry_by_id(before.tables, other)->schema.schema_id);

        d.kill();
        if (at_commit_point) {
            fs::copy_file(saved / "CATALOG", root / "CATALOG", fs::copy_options::overwrite_existing);
            for (const std::uint64_t id : {parent, child}) {
                fs::copy(saved / "tables" / std::to_string(id), root / "tables" / std::to_string(id),
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            }
        }
        fs::remove_all(saved);
        d.open_again();
        const Catalog reopened = d.catalog();
        for (const std::uint64_t id : {parent, child, other}) {
            const CatalogEntry* entry = find_entry_by_id(reopened.tables, id);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(schema_to_json_text(entry->schema), schema_to_json_text(find_entry_by_id(renamed.tables, id)->schema))
                << "table " << id;
            EXPECT_EQ(mounted_schema(d, id), schema_to_json_text(entry->schema)) << "table " << id;
            const auto [schema, manifest_schema_id] = schema_on_disk(d, id);
            EXPECT_EQ(schema, schema_to_json_text(entry->schema)) << "table " << id;
            EXPECT_EQ(manifest_schema_id, entry->schema.schema_id) << "table " << id;
        }
    }
}

TEST(TableReferences, AnIncrementalViewRefusesItsSourcesDropAndFollowsRenamesAcrossReopen) {
    DdlDatabase d;
    const std::uint64_t source = create_or_fail(d.db(), "src", two_columns());
    const std::string build = "__rerazuder_ctas_build_counts";
    auto built = create_ctas_building_table(d.db(), build, "counts", "q1", two_columns());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    auto published =
        publish_materialized_view(d.db(), build, "counts", catalog_testing::incremental_view("counts", "src", source));
    ASSERT_TRUE(published.has_value()) << published.error().message();

    expect_drop_refused(d, "src", "table src is still referenced by materialized view counts");
    ASSERT_TRUE(rename_table(d.db(), "src", "source", false).has_value());
    ASSERT_TRUE(rename_table(d.db(), "counts", "totals", false).has_value());
    d.reopen();
    const Catalog catalog = d.catalog();
    ASSERT_EQ(catalog.materialized_views.size(), 1u);
    EXPECT_EQ(catalog.materialized_views[0].name, "totals");
    EXPECT_EQ(catalog.materialized_views[0].incremental->source_table, "source");
    EXPECT_EQ(catalog.materialized_views[0].incremental->source_table_id, source);
    EXPECT_EQ(find_live_table(catalog.tables, "totals")->table_id, *built);
    expect_drop_refused(d, "source", "table source is still referenced by materialized view totals");

    // Dropping the view's table takes the view with it; then the source goes.
    ASSERT_TRUE(drop_table(d.db(), "totals", false).has_value());
    ASSERT_TRUE(drop_table(d.db(), "source", false).has_value());
    d.reopen();
    EXPECT_TRUE(d.catalog().materialized_views.empty());
}

// The open's catalog recovery is run here over the CATALOG as it was and the
// log the changes wrote, then the database is opened again for real.
TEST(TableReferences, AProcedureStepRefusesItsTablesDropAndFollowsItsRenameThroughRecovery) {
    DdlDatabase d;
    create_or_fail(d.db(), "t", two_columns());
    DatabaseCatalog& published = d.core().catalog();
    Catalog with_procedure = published.snapshot();
    with_procedure.procedures = catalog_testing::catalog_with_dependents().procedures;
    with_procedure.procedures[0].procedure.body.steps[0].table = "t";
    // A procedure that writes must say so, or the open refuses the catalog.
    with_procedure.procedures[0].procedure.mode = ProcedureMode::ReadWrite;
    ASSERT_TRUE(save_catalog_in_root(d.core().root(), with_procedure, published.key()).has_value());
    published.install(with_procedure);

    expect_drop_refused(d, "t", "table t is still referenced by procedure p");
    auto renamed = rename_table(d.db(), "t", "s", false);
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
    const Catalog after = d.catalog();
    const StoredProcedure& procedure = after.procedures[0].procedure;
    EXPECT_EQ(procedure.body.steps[0].table, "s");
    EXPECT_EQ(procedure.version, 2u);
    EXPECT_EQ(procedure.updated_epoch, *renamed);

    Catalog recovered = with_procedure;
    const std::vector<WalRecord> log = d.log();
    const CatalogRecoveryInput input{d.core().root(), nullptr, CatalogRecoveryMode::Check, nullptr, log,
                                     catalog_testing::kAcceptAll};
    auto ok = recover_catalog(recovered, input);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(recovered, after);

    // And a real open, whose catalog checks judge the procedure itself.
    d.reopen();
    EXPECT_EQ(d.catalog(), after);
}

}  // namespace
}  // namespace rerazuder::core
