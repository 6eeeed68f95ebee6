#include "core/src/recovery/catalog_recovery.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/table_rename.h"
#include "core/src/durable_file/reading.h"
#include "core/tests/recovery/catalog_recovery_fixture.h"

namespace rerazuder::core {
namespace {

using namespace recovery_testing;

constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();

Schema key_only_schema() {
    Schema schema;
    schema.schema_id = 1;
    schema.columns = {catalog_column(1, "k", TypeId(TypeKind::Int64))};
    return schema;
}

// Table 1 "t" (k, v) at epoch 5, a role reading it whole and by column.
Catalog loaded_catalog() {
    Catalog catalog;
    catalog.db_epoch = 5;
    catalog.next_table_id = 2;
    catalog.tables = {live_table(1, "t")};
    catalog.roles = {RoleEntry{"reader", {Permission::select("t"), Permission::select_columns("t", {"k", "v"})}, 1}};
    catalog.security_version = 1;
    return catalog;
}

// Create, rename, rebuild-and-replace and drop, each its own committed
// transaction, and a create whose transaction never committed.
std::vector<WalRecord> ddl_history() {
    return {
        ddl(10, create_table(2, "a", catalog_table_schema(1))),
        commit(10, 6),
        ddl(11, DdlOp::RenameTable{1, "t2"}),
        commit(11, 7),
        ddl(12, DdlOp::CreateRebuildingTable{3, std::string(kBuildingTablePrefix) + "r", "t2", "q", 77, 1,
                                             text_bytes(schema_to_json_text(key_only_schema()))}),
        ddl(12, DdlOp::ReplaceBuildingTable{3, 1, "t2"}),
        commit(12, 8),
        ddl(13, DdlOp::DropTable{2}),
        commit(13, 9),
        ddl(14, create_table(4, "ghost", catalog_table_schema(1))),
    };
}

class CatalogRecovery : public RecoveryRoot {
protected:
    void SetUp() override { lay_out_table(1, catalog_table_schema(1)); }

    Result<void> recover(Catalog& catalog, CatalogRecoveryMode mode, const std::vector<WalRecord>& records,
                         bool* writes_due = nullptr) {
        return recover_catalog(
            catalog, CatalogRecoveryInput{.root = root, .mode = mode, .records = records, .writes_due = writes_due});
    }
};

TEST_F(CatalogRecovery, ReplaysCommittedCreateRenameReplaceAndDrop) {
    Catalog catalog = loaded_catalog();
    ASSERT_TRUE(recover(catalog, CatalogRecoveryMode::Check, ddl_history()).has_value());

    ASSERT_EQ(catalog.tables.size(), 3u);
    EXPECT_EQ(catalog.tables[0].name, "t2");
    EXPECT_EQ(catalog.tables[0].state, TableState(DroppedTable{8}));
    EXPECT_EQ(catalog.tables[1].name, "a");
    EXPECT_EQ(catalog.tables[1].state, TableState(DroppedTable{9}));
    EXPECT_EQ(catalog.tables[2].table_id, 3u);
    EXPECT_EQ(catalog.tables[2].name, "t2");
    EXPECT_TRUE(catalog.tables[2].is_live());
    EXPECT_EQ(catalog.tables[2].created_epoch, 8u);
    EXPECT_EQ(catalog.next_table_id, 4u);
    EXPECT_EQ(catalog.db_epoch, 9u);
    // Rename, replacement and drop each raise it once.
    EXPECT_EQ(catalog.security_version, 4u);
    // The grants followed the rename, then kept only columns the new table has.
    EXPECT_EQ(catalog.roles[0].permissions,
              (std::vector<Permission>{Permission::select("t2"), Permission::select_columns("t2", {"k"})}));
}

TEST_F(CatalogRecovery, RecordsTheLoadedCatalogAlreadyHoldsAreNotAppliedAgain) {
    // The catalog was saved at epoch 9 after two renames of the table and two
    // renames of its column.
    Schema schema = catalog_table_schema(3);
    schema.columns[1].name = "x";
    lay_out_table(7, schema);
    Catalog catalog;
    catalog.db_epoch = 9;
    catalog.next_table_id = 8;
    catalog.tables = {CatalogEntry{7, "c", schema, LiveTable{}, 1}};
    catalog.roles = {RoleEntry{"reader", {Permission::select_columns("c", {"x"})}, 1}};
    catalog.security_version = 5;
    const std::string before = catalog_json(catalog);

    ColumnDef w = schema.columns[1];
    w.name = "w";
    const std::vector<WalRecord> records = {
        ddl(1, DdlOp::RenameTable{7, "b"}),  commit(1, 3), ddl(2, DdlOp::RenameTable{7, "c"}), commit(2, 4),
        ddl(3, alter_column(7, w)),           commit(3, 5), ddl(4, alter_column(7, schema.columns[1])), commit(4, 6),
        ddl(5, DdlOp::DropTable{7}),          ddl(5, create_table(8, "c", catalog_table_schema(1))),
    };
    ASSERT_TRUE(recover(catalog, CatalogRecoveryMode::Repair, records).has_value());
    EXPECT_EQ(catalog_json(catalog), before);
    EXPECT_FALSE(scratch.has("CATALOG"));
}

TEST_F(CatalogRecovery, RecoveringTwiceOverTheSameRecordsChangesNothing) {
    Catalog catalog = loaded_catalog();
    const std::vector<WalRecord> records = ddl_history();
    ASSERT_TRUE(recover(catalog, CatalogRecoveryMode::Repair, records).has_value());
    const std::string first = catalog_json(catalog);
    const auto files = tree_of(scratch);

    ASSERT_TRUE(recover(catalog, CatalogRecoveryMode::Repair, records).has_value());
    EXPECT_EQ(catalog_json(catalog), first);
    EXPECT_EQ(tree_of(scratch), files);
}

TEST_F(CatalogRecovery, CheckModeWritesNothingAndRepairModeWritesStorageTtlAndCatalog) {
    Schema timed = catalog_table_schema(1);
    timed.columns.push_back(catalog_column(3, "ts", TypeId(TypeKind::TimestampNanos)));
    ColumnDef extra = catalog_column(3, "extra", TypeId(TypeKind::Int64));
    extra.flags.bits = ColumnFlags::kNullable;
    const TtlPolicy policy{3, 1000};
    const std::vector<WalRecord> records = {
        ddl(20, create_table(2, "timed", timed)), ddl(20, set_ttl(2, policy)), commit(20, 6),
        ddl(21, alter_column(1, extra)),           commit(21, 7),
    };

    Catalog checked = loaded_catalog();
    const auto before = tree_of(scratch);
    ASSERT_TRUE(recover(checked, CatalogRecoveryMode::Check, records).has_value());
    EXPECT_EQ(tree_of(scratch), before);
    EXPECT_EQ(checked.tables.size(), 2u);
    EXPECT_EQ(checked.tables[0].schema.schema_id, 2u);

    Catalog repaired = loaded_catalog();
    ASSERT_TRUE(recover(repaired, CatalogRecoveryMode::Repair, records).has_value());
    EXPECT_EQ(catalog_json(repaired), catalog_json(checked));
    for (const char* rel : {"tables/2/_wal", "tables/2/_runs", "tables/2/schema.json", "tables/2/_mf"}) {
        EXPECT_TRUE(scratch.has(rel)) << rel;
    }
    EXPECT_EQ(manifest_of(2).ttl, std::optional<TtlPolicy>(policy));
    EXPECT_EQ(manifest_of(2).schema_id, 1u);
    EXPECT_EQ(manifest_of(1).schema_id, 2u);
    EXPECT_NE(scratch.read("tables/1/schema.json").find("extra"), std::string::npos);

    auto file = open_regular_file(scratch.at("CATALOG"));
    ASSERT_TRUE(file.has_value());
    auto saved = load_catalog(std::move(*file), nullptr);
    ASSERT_TRUE(saved.has_value() && saved->has_value());
    EXPECT_EQ(catalog_json(**saved), catalog_json(repaired));
}

// The open skips the repair when the check says it would write nothing: the
// check's answer must be the repair's own, in both directions.
TEST_F(CatalogRecovery, TheCheckSaysWhetherTheRepairWritesAnything) {
    Schema renamed_column = catalog_table_schema(1);
    renamed_column.columns[1].name = "w";
    struct Case {
        const char* label;
        std::vector<WalRecord> records;
        bool schema_file_differs;
        bool due;
    };
    const std::vector<Case> cases = {
        {"an empty log", {}, false, false},
        {"a rename the catalog holds", {ddl(1, DdlOp::RenameTable{1, "u"}), commit(1, 5)}, false, false},
        {"a rename never committed", {ddl(1, DdlOp::RenameTable{1, "u"})}, false, false},
        {"a rename past the catalog", {ddl(1, DdlOp::RenameTable{1, "u"}), commit(1, 6)}, false, true},
        {"a commit past the catalog's epoch", {commit(1, 6)}, false, true},
        {"a schema file unlike its table's", {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        lay_out_table(1, c.schema_file_differs ? renamed_column : catalog_table_schema(1));
        Catalog checked = loaded_catalog();
        bool due = !c.due;
        ASSERT_TRUE(recover(checked, CatalogRecoveryMode::Check, c.records, &due).has_value());
        EXPECT_EQ(due, c.due);

        const auto before = tree_of(scratch);
        Catalog repaired = loaded_catalog();
        bool repair_due = !c.due;
        ASSERT_TRUE(recover(repaired, CatalogRecoveryMode::Repair, c.records, &repair_due).has_value());
        EXPECT_EQ(repair_due, c.due);
        EXPECT_EQ(tree_of(scratch) != before, c.due);
        EXPECT_EQ(catalog_json(repaired), catalog_json(checked));
        (void)std::remove(scratch.at("CATALOG").c_str());
    }
}

struct Refusal {
    const char* label;
    std::function<void(Catalog&)> edit;
    std::vector<WalRecord> records;
    ErrorKind kind;
    std::string text;
};

std::vector<uint8_t> envelope_of(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    return text ? text_bytes(*text) : std::vector<uint8_t>{};
}

Schema enum_without_variants() {
    Schema schema = catalog_table_schema(1);
    schema.columns.push_back(catalog_column(3, "e", TypeId::enumeration({})));
    return schema;
}

TEST_F(CatalogRecovery, RefusesWithTheTextOfEachFaultAndLeavesCatalogAndDirectoryAlone) {
    const auto no_edit = [](Catalog&) {};
    const std::vector<Refusal> refusals = {
        {"unreadable schema text", no_edit,
         {ddl(1, DdlOp::CreateTable{2, "a", text_bytes("{")}), commit(1, 6)}, ErrorKind::Other, "schema json: "},
        {"created schema fails its checks", no_edit,
         {ddl(1, create_table(2, "a", enum_without_variants())), commit(1, 6)}, ErrorKind::Schema,
         "column e has invalid enum variants"},
        {"largest table id", no_edit, {ddl(1, create_table(kLargest, "a", catalog_table_schema(1))), commit(1, 6)},
         ErrorKind::Full, "table id namespace exhausted"},
        {"TTL of an unknown table", no_edit, {ddl(1, set_ttl(9, TtlPolicy{2, 5})), commit(1, 6)}, ErrorKind::Schema,
         "recovered TTL references unknown table id 9"},
        {"TTL over a column that is no timestamp", no_edit, {ddl(1, set_ttl(1, TtlPolicy{2, 5})), commit(1, 6)},
         ErrorKind::Schema, "invalid recovered TTL policy for table id 1"},
        {"view record and definition disagree", no_edit,
         {ddl(1, DdlOp::SetMaterializedView{"m", text_bytes(to_json_text(MaterializedViewEntry{"n", "SELECT 1", 0, {}}))}),
          commit(1, 6)},
         ErrorKind::Schema, "materialized view WAL name mismatch: m"},
        {"unknown pragma", no_edit, {ddl(1, DdlOp::SetSqlPragma{"page_size", 1}), commit(1, 6)},
         ErrorKind::InvalidArgument, "unsupported recovered SQL pragma page_size"},
        {"snapshot of another epoch", no_edit,
         {ddl(1, DdlOp::CatalogSnapshot{envelope_of(loaded_catalog())}), commit(1, 6)}, ErrorKind::Schema,
         "catalog snapshot epoch 5 does not match WAL commit epoch 6"},
        {"replacement of a missing table", no_edit, {ddl(1, DdlOp::ReplaceBuildingTable{7, 1, "x"}), commit(1, 6)},
         ErrorKind::NotFound, "table id 7 not found"},
        {"schema id at its end", [](Catalog& c) { c.tables[0].schema.schema_id = kLargest; },
         {ddl(1, alter_column(1, catalog_column(3, "n", TypeId(TypeKind::Int64)))), commit(1, 6)},
         ErrorKind::Schema, "schema id space exhausted"},
        {"security version at its end", [](Catalog& c) { c.security_version = kLargest; },
         {ddl(1, DdlOp::RenameTable{1, "u"}), commit(1, 6)}, ErrorKind::Conflict,
         "security catalog version space is exhausted"},
        {"live table without storage",
         [](Catalog& c) {
             c.tables.push_back(live_table(5, "u"));
             c.next_table_id = 6;
         },
         {}, ErrorKind::NotFound, "catalog table 5 storage is missing"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.label);
        Catalog catalog = loaded_catalog();
        r.edit(catalog);
        const std::string before = catalog_json(catalog);
        const auto files = tree_of(scratch);
        auto result = recover(catalog, CatalogRecoveryMode::Repair, r.records);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is(r.kind)) << result.error().debug();
        EXPECT_EQ(result.error().text().substr(0, r.text.size()), r.text);
        if (r.kind != ErrorKind::Other) {
            EXPECT_EQ(result.error().text(), r.text);
        }
        EXPECT_EQ(catalog_json(catalog), before);
        EXPECT_EQ(tree_of(scratch), files);
    }
}

TEST_F(CatalogRecovery, SnapshotTransactionsCarryTheirOwnSecurityVersion) {
    Catalog snapshot = loaded_catalog();
    snapshot.db_epoch = 6;
    Catalog catalog = loaded_catalog();
    const std::vector<WalRecord> records = {ddl(1, DdlOp::CatalogSnapshot{envelope_of(snapshot)}),
                                            ddl(1, DdlOp::RenameTable{1, "u"}), commit(1, 6)};
    ASSERT_TRUE(recover(catalog, CatalogRecoveryMode::Check, records).has_value());

    Catalog expected = snapshot;
    expected.tables[0].name = "u";
    expected.roles[0].permissions = {Permission::select("u"), Permission::select_columns("u", {"k", "v"})};
    EXPECT_EQ(catalog_json(catalog), catalog_json(expected));
}

TEST(TableReplacement, SecondCallChangesNothing) {
    Catalog catalog = loaded_catalog();
    catalog.next_table_id = 4;
    catalog.tables.push_back(CatalogEntry{3, std::string(kBuildingTablePrefix) + "r", key_only_schema(),
                                          BuildingTable{"t", "q", 1, 1}, 2});
    catalog.materialized_views = {catalog_testing::incremental_view("counts", "t", 1)};
    auto first = apply_table_replacement(catalog, 3, 1, "t", 4);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first);
    EXPECT_EQ(catalog.tables[0].state, TableState(DroppedTable{4}));
    EXPECT_EQ(catalog.materialized_views[0].incremental->source_table_id, 3u);
    EXPECT_EQ(catalog.security_version, 2u);

    const std::string after = catalog_json(catalog);
    auto second = apply_table_replacement(catalog, 3, 1, "t", 5);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);
    EXPECT_EQ(catalog_json(catalog), after);
}

}  // namespace
}  // namespace rerazuder::core
