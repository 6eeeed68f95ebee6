// A drop or rename never leaves another object naming a table that is gone:
// a foreign key, an incremental view or a procedure step that names the
// table refuses its drop and follows its rename, and the catalog the change
// publishes is the one the next open accepts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/database/building_tables.h"
#include "core/src/database/materialized_view_publication.h"
#include "core/src/database/table_creation.h"
#include "core/src/database/table_drop.h"
#include "core/src/database/table_renaming.h"
#include "core/src/recovery/catalog_recovery.h"
#include "core/tests/catalog/dependents_fixture.h"
#include "core/tests/database/table_ddl_fixture.h"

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

// Stored procedures are checked at open by their own component, which is
// built later: the open's catalog recovery is run here with checks that
// accept them, over the CATALOG as it was and the log the changes wrote.
TEST(TableReferences, AProcedureStepRefusesItsTablesDropAndFollowsItsRenameThroughRecovery) {
    DdlDatabase d;
    create_or_fail(d.db(), "t", two_columns());
    DatabaseCatalog& published = d.core().catalog();
    Catalog with_procedure = published.snapshot();
    with_procedure.procedures = catalog_testing::catalog_with_dependents().procedures;
    with_procedure.procedures[0].procedure.body.steps[0].table = "t";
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
}

}  // namespace
}  // namespace rerazuder::core
