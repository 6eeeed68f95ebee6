#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/ddl/table_drop.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/durable_file/directories.h"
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

std::uint64_t create_or_fail(const Database& database, const std::string& name) {
    auto created = create_table(database, name, LiveTable{}, two_columns());
    EXPECT_TRUE(created.has_value()) << created.error().message();
    return created.value_or(0);
}

TEST(TableDrop, ADroppedTableIsATombstoneUnmountedWithItsGrantsGoneAndStaysSoAfterReopen) {
    DdlDatabase d;
    const std::uint64_t id = create_or_fail(d.db(), "t");
    const std::uint64_t kept = create_or_fail(d.db(), "u");
    d.write_rows(id, 1, 3);
    ASSERT_TRUE(create_role(d.db(), "r").has_value());
    ASSERT_TRUE(grant_permission(d.db(), "r", Permission::select("t")).has_value());
    ASSERT_TRUE(grant_permission(d.db(), "r", Permission::select("u")).has_value());
    const Catalog before = d.catalog();

    auto dropped = drop_table(d.db(), "t", false);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
    EXPECT_EQ(d.core().data_version(), *dropped);
    const Catalog after = d.catalog();
    EXPECT_EQ(find_live_table(after.tables, "t"), nullptr);
    ASSERT_NE(entry_with_id(after, id), nullptr);
    EXPECT_EQ(entry_with_id(after, id)->state, TableState(DroppedTable{*dropped}));
    EXPECT_EQ(after.catalog_version, before.catalog_version + 1);
    EXPECT_EQ(after.security_version, before.security_version + 1);
    EXPECT_EQ(after.db_epoch, *dropped);
    EXPECT_EQ(after.roles[0].permissions, std::vector<Permission>{Permission::select("u")});
    EXPECT_FALSE(d.mounted(id));
    EXPECT_TRUE(d.mounted(kept));
    // Its files stay for readers of earlier snapshots.
    EXPECT_TRUE(open_durable_dir(d.core().root(), "tables/" + std::to_string(id)).has_value());

    const std::vector<WalRecord> log = d.log();
    const std::vector<DdlOp> records = last_ddl(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::get<DdlOp::DropTable>(records[0].value).table_id, id);
    EXPECT_TRUE(std::holds_alternative<DdlOp::CatalogSnapshot>(records[1].value));
    EXPECT_EQ(log.back().op.get_if<Op::TxnCommit>()->epoch, *dropped);

    d.reopen();
    const Catalog reopened = d.catalog();
    EXPECT_EQ(find_live_table(reopened.tables, "t"), nullptr);
    EXPECT_TRUE(entry_with_id(reopened, id)->is_dropped());
    EXPECT_FALSE(d.mounted(id));
    EXPECT_TRUE(d.mounted(kept));
    // No snapshot of the last open survives it: the open takes the files.
    EXPECT_FALSE(d.root().dir().has("tables/" + std::to_string(id)));
    // The name is free again, under a new id.
    const std::uint64_t again = create_or_fail(d.db(), "t");
    EXPECT_GT(again, kept);
    EXPECT_EQ(d.row_count(again), 0u);
}

TEST(TableRename, ARenamedTableKeepsItsIdRowsAndGrantsUnderTheNewNameAcrossReopen) {
    DdlDatabase d;
    const std::uint64_t id = create_or_fail(d.db(), "t");
    d.write_rows(id, 1, 3);
    ASSERT_TRUE(create_role(d.db(), "r").has_value());
    ASSERT_TRUE(grant_permission(d.db(), "r", Permission::update_columns("t", {"v"})).has_value());
    const Catalog before = d.catalog();

    auto renamed = rename_table(d.db(), "t", "s", false);
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
    const Catalog after = d.catalog();
    EXPECT_EQ(find_live_table(after.tables, "t"), nullptr);
    ASSERT_NE(find_live_table(after.tables, "s"), nullptr);
    EXPECT_EQ(find_live_table(after.tables, "s")->table_id, id);
    EXPECT_EQ(after.catalog_version, before.catalog_version + 1);
    EXPECT_EQ(after.security_version, before.security_version + 1);
    EXPECT_EQ(after.roles[0].permissions, std::vector<Permission>{Permission::update_columns("s", {"v"})});
    EXPECT_EQ(d.engine_name(id), "s");
    const std::vector<DdlOp> records = last_ddl(d.log());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::get<DdlOp::RenameTable>(records[0].value), (DdlOp::RenameTable{id, "s"}));

    d.reopen();
    const Catalog reopened = d.catalog();
    const CatalogEntry* kept = find_live_table(reopened.tables, "s");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->table_id, id);
    EXPECT_EQ(d.engine_name(id), "s");
    EXPECT_EQ(d.row_count(id), 3u);
}

// A rename to the same name, and every refusal: nothing written, no epoch
// taken, the catalog as it was.
TEST(TableDdlRefusals, EachRefusalOrNoOpWritesNothingAndTakesNoEpoch) {
    DdlDatabase d;
    create_or_fail(d.db(), "t");
    create_or_fail(d.db(), "u");
    ASSERT_TRUE(create_table(d.db(), "__rerazuder_ctas_build_1", BuildingTable{"w", "q", 0, std::nullopt},
                             two_columns())
                    .has_value());
    const Catalog before = d.catalog();
    const std::size_t log_size = d.log().size();
    const std::uint64_t visible = d.core().data_version();

    struct Case {
        const char* what;
        std::function<Result<std::uint64_t>()> run;
        std::optional<const char*> message;  // none: the visible epoch comes back
    };
    const Case cases[] = {
        {"rename to itself", [&] { return rename_table(d.db(), "t", "t", false); }, std::nullopt},
        {"rename of an empty name to itself", [&] { return rename_table(d.db(), "", "", false); }, std::nullopt},
        {"empty new name", [&] { return rename_table(d.db(), "t", "", false); },
         "rename_table: new name must not be empty"},
        {"rename of no table", [&] { return rename_table(d.db(), "x", "y", false); }, "table x not found"},
        {"rename onto a live table", [&] { return rename_table(d.db(), "t", "u", false); },
         "rename_table: a table named u already exists"},
        {"rename onto a name being built", [&] { return rename_table(d.db(), "t", "w", false); },
         "rename_table: a table named w already exists"},
        {"rename into the reserved namespace", [&] { return rename_table(d.db(), "t", "__rerazuder_ctas_build_2", false); },
         "invalid table rename identity"},
        {"publication under another name", [&] { return rename_table(d.db(), "__rerazuder_ctas_build_1", "v", true); },
         "building table __rerazuder_ctas_build_1 is not reserved for v"},
        {"live rename of a building table", [&] { return rename_table(d.db(), "__rerazuder_ctas_build_1", "w", false); },
         "table __rerazuder_ctas_build_1 not found"},
        {"drop of no table", [&] { return drop_table(d.db(), "x", false); }, "table x not found"},
        {"live drop of a building table", [&] { return drop_table(d.db(), "__rerazuder_ctas_build_1", false); },
         "table __rerazuder_ctas_build_1 not found"},
        {"building drop of a live table", [&] { return drop_table(d.db(), "t", true); }, "table t not found"},
        {"drop with a failing commit point",
         [&] { return drop_table(d.db(), "t", false, [] { return Result<void>(fail(Error::other("not now"))); }); },
         "not now"},
        {"rename with a failing commit point",
         [&] {
             return rename_table(d.db(), "t", "s", false, std::nullopt,
                                 [] { return Result<void>(fail(Error::other("not now"))); });
         },
         "not now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = c.run();
        if (!c.message) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(*result, visible);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), *c.message);
        }
        EXPECT_EQ(d.catalog(), before);
        EXPECT_EQ(d.log().size(), log_size);
        EXPECT_FALSE(d.core().poison()->is_set());
    }
    // Epochs a refusal reserved were abandoned: the next change is visible.
    auto dropped = drop_table(d.db(), "t", false);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
    EXPECT_EQ(d.core().data_version(), *dropped);
}

TEST(TableDdlRefusals, APrincipalWithoutDdlAndAPoisonedDatabaseAreRefused) {
    database_test::CoreOptions options;
    options.catalog.require_auth = true;
    options.catalog.security_version = 1;
    options.catalog.next_table_id = 2;
    options.catalog.tables = {catalog_testing::live_table(1, "t")};
    options.catalog.roles = {RoleEntry{"reader", {Permission::select("t")}, 0}};
    options.catalog.users = {database_test::user(1, "alice", {"reader"})};
    database_test::ScratchCore scratch(options);
    const Catalog before = scratch.core().catalog().snapshot();
    const Database alice(scratch.shared(), build_principal(before.users[0], before.roles));
    for (auto result : {drop_table(alice, "t", false), rename_table(alice, "t", "s", false),
                        rename_table(alice, "t", "t", false)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::PermissionDenied);
    }
    EXPECT_EQ(scratch.core().catalog().snapshot(), before);

    database_test::CoreOptions open_options;
    open_options.catalog.next_table_id = 2;
    open_options.catalog.tables = {catalog_testing::live_table(1, "t")};
    database_test::ScratchCore open_scratch(open_options);
    const Database anyone(open_scratch.shared(), std::nullopt);
    open_scratch.core().poison()->poison_by_fsync();
    for (auto result : {drop_table(anyone, "t", false), rename_table(anyone, "t", "s", false),
                        rename_table(anyone, "t", "t", false)}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), "database poisoned by fsync error");
    }
}

// Each publication step failing once, for a drop and a rename: what the call
// reports, that the database is poisoned, and which catalog a reopen finds
// (none: either, the log's sync having failed).
TEST(TableDdlFaults, AFaultAtEachPublicationStepGivesTheOldOrTheNewCatalogAfterReopen) {
    struct Step {
        const char* point;
        ErrorKind kind;
        std::optional<bool> changed_after_reopen;
    };
    const Step steps[] = {
        {"wal.append.before", ErrorKind::CommitOutcomeUnknown, false},
        {"wal.append.after", ErrorKind::CommitOutcomeUnknown, false},
        {"wal.fsync.before", ErrorKind::CommitOutcomeUnknown, std::nullopt},
        {"catalog.publish.before", ErrorKind::DurableCommit, true},
        {"catalog.publish.after", ErrorKind::DurableCommit, true},
        {"commit.publish.before", ErrorKind::DurableCommit, true},
        {"commit.publish.after", ErrorKind::DurableCommit, true},
    };
    for (const bool drop : {true, false}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(drop ? "drop at " : "rename at ") + step.point);
            DdlDatabase d;
            const std::uint64_t id = create_or_fail(d.db(), "t");
            d.write_rows(id, 1, 2);
            {
                fault::testing::InjectionScope injection;
                fault::testing::arm(step.point, fault::FailAction{}, 1);
                auto result = drop ? drop_table(d.db(), "t", false) : rename_table(d.db(), "t", "s", false);
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error().kind(), step.kind) << result.error().message();
            }
            EXPECT_TRUE(d.core().poison()->is_set());
            EXPECT_FALSE(drop_table(d.db(), "t", false).has_value());

            d.reopen();
            const Catalog catalog = d.catalog();
            const bool changed = find_live_table(catalog.tables, "t") == nullptr;
            if (step.changed_after_reopen) {
                EXPECT_EQ(changed, *step.changed_after_reopen);
            }
            const CatalogEntry* renamed = find_live_table(catalog.tables, "s");
            if (!changed) {
                EXPECT_EQ(renamed, nullptr);
                EXPECT_EQ(d.engine_name(id), "t");
                EXPECT_EQ(d.row_count(id), 2u);
            } else if (drop) {
                EXPECT_TRUE(entry_with_id(catalog, id)->is_dropped());
                EXPECT_FALSE(d.mounted(id));
            } else {
                ASSERT_NE(renamed, nullptr);
                EXPECT_EQ(renamed->table_id, id);
                EXPECT_EQ(d.engine_name(id), "s");
                EXPECT_EQ(d.row_count(id), 2u);
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
