#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/commit/commit_validation.h"
#include "core/src/database/table_lookup.h"
#include "core/src/memtable/memtable.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kDocs = 1;
constexpr std::uint64_t kStaging = 2;
constexpr std::uint64_t kGone = 3;
constexpr std::uint64_t kNotes = 4;

const types::HlcTimestamp kCommitTs{1, 0, 0};

CatalogEntry entry(std::uint64_t id, std::string name, TableState state = LiveTable{}) {
    CatalogEntry out;
    out.table_id = id;
    out.name = std::move(name);
    out.schema = testing::two_int_schema(true);
    out.state = std::move(state);
    return out;
}

// docs is under row security: a row is readable and writable when v = 1.
// staging is being built, table 3 was dropped, notes is plain.
Catalog office_catalog() {
    Catalog catalog;
    catalog.tables = {entry(kDocs, "docs"), entry(kStaging, "staging", BuildingTable{"report", "q1", 0, std::nullopt}),
                      entry(kGone, "gone", DroppedTable{1}), entry(kNotes, "notes")};
    catalog.security.rls_tables = {"docs"};
    RowPolicy policy;
    policy.name = "approved";
    policy.table = "docs";
    policy.using_ = SecurityExpr::column_eq_value(2, Value::int64(1));
    catalog.security.policies = {policy};
    return catalog;
}

Principal clerk(std::vector<Permission> permissions) {
    Principal out;
    out.username = "clerk";
    out.permissions = std::move(permissions);
    return out;
}

// docs holds row 10 (v = 1) and row 20 (v = 0), committed at the visible
// epoch 1.
class OfficeDatabase {
public:
    explicit OfficeDatabase(bool require_auth = false) : scratch_(options(require_auth)) {
        TableEngine docs = make_table_engine(kDocs, "docs", testing::two_int_schema(true));
        docs.place_in_memtable(testing::version_of(testing::V{10, 1, 1, kCommitTs}));
        docs.place_in_memtable(testing::version_of(testing::V{20, 1, 0, kCommitTs}));
        (void)mount_on_core(scratch_.core(), std::move(docs));
        database_ = std::make_shared<Database>(scratch_.shared(), std::nullopt);
    }

    const Database& database() const { return *database_; }

private:
    static database_test::CoreOptions options(bool require_auth) {
        database_test::CoreOptions out;
        out.catalog = office_catalog();
        out.catalog.require_auth = require_auth;
        out.visible_epoch = 1;
        out.visible_epoch_timestamp = kCommitTs;
        return out;
    }

    database_test::ScratchCore scratch_;
    std::shared_ptr<Database> database_;
};

StagedWrite insert(std::uint64_t table, std::int64_t k, std::int64_t v) {
    return {table, staged_op::Insert{{{1, Value::int64(k)}, {2, Value::int64(v)}}}};
}
StagedWrite update(std::uint64_t table, std::uint64_t row, std::int64_t v) {
    return {table, staged_op::Update{{{1, Value::int64(static_cast<std::int64_t>(row))}, {2, Value::int64(v)}}, {2}, row}};
}
StagedWrite remove(std::uint64_t table, std::uint64_t row) { return {table, staged_op::Delete{row}}; }
StagedWrite truncate(std::uint64_t table) { return {table, staged_op::Truncate{}}; }

TEST(AuthorizeWriteSetTest, EachRefusalNamesWhatWasMissing) {
    OfficeDatabase office;
    struct Case {
        const char* name;
        std::vector<StagedWrite> writes;
        ErrorKind kind;
        std::optional<Permission> required;
        std::string text;
    };
    const Case cases[] = {
        {"truncate", {insert(kNotes, 1, 1), truncate(kNotes)}, ErrorKind::PermissionDenied, Permission::admin(), "clerk"},
        {"building table", {remove(kStaging, 1)}, ErrorKind::PermissionDenied, Permission::ddl(), "clerk"},
        {"dropped table", {remove(kGone, 1)}, ErrorKind::NotFound, std::nullopt,
         "live table 3 not found during write validation"},
        {"delete", {remove(kNotes, 1)}, ErrorKind::PermissionDenied, Permission::delete_rows("notes"), "clerk"},
    };
    const std::optional<Principal> principal = clerk({Permission::insert("notes"), Permission::insert("staging")});
    for (const Case& c : cases) {
        auto result = authorize_write_set(office.database(), c.writes, principal, nullptr);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        if (c.required) {
            EXPECT_EQ(*result.error().required_permission(), *c.required) << c.name;
        }
    }
}

// Inserts are judged by every column they carry, updates by the columns
// they change: the grants below allow exactly that, and each one missing
// refuses, naming its column.
TEST(AuthorizeWriteSetTest, ColumnGrantsCoverTheInsertedAndChangedColumns) {
    OfficeDatabase office;
    const std::vector<StagedWrite> writes = {insert(kNotes, 1, 1), update(kNotes, 3, 1),
                                             {kNotes, staged_op::Insert{{{1, Value::int64(2)}}}}};
    const auto inserts = Permission::insert_columns("notes", {"k", "v"});
    const auto updates = Permission::update_columns("notes", {"v"});
    EXPECT_TRUE(authorize_write_set(office.database(), writes, clerk({inserts, updates}), nullptr).has_value());
    const std::vector<std::pair<Principal, Permission>> refused = {
        {clerk({Permission::insert_columns("notes", {"k"}), updates}), Permission::insert_columns("notes", {"v"})},
        {clerk({inserts, Permission::update_columns("notes", {"k"})}), Permission::update_columns("notes", {"v"})},
    };
    for (const auto& [principal, missing] : refused) {
        auto result = authorize_write_set(office.database(), writes, principal, nullptr);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), ErrorKind::PermissionDenied);
        EXPECT_EQ(*result.error().required_permission(), missing);
    }
}

TEST(AuthorizeWriteSetTest, WithoutAPrincipalOnlyRequiredAuthenticationRefuses) {
    const std::vector<StagedWrite> writes = {truncate(kNotes)};
    EXPECT_TRUE(authorize_write_set(OfficeDatabase().database(), writes, std::nullopt, nullptr)
                    .has_value());
    auto refused = authorize_write_set(OfficeDatabase(true).database(), writes, std::nullopt, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::AuthRequired);
}

TEST(WriteRowSecurityTest, RowsArePassedOrRefusedByThePoliciesAtTheSnapshot) {
    OfficeDatabase office;
    struct Case {
        const char* name;
        StagedWrite write;
        ErrorKind kind;  // Other: passes
        std::string text;
    };
    const Case cases[] = {
        {"allowed insert", insert(kDocs, 5, 1), ErrorKind::Other, ""},
        {"refused insert", insert(kDocs, 5, 0), ErrorKind::PermissionDenied, "INSERT ON docs"},
        {"allowed delete", remove(kDocs, 10), ErrorKind::Other, ""},
        {"refused delete", remove(kDocs, 20), ErrorKind::PermissionDenied, "DELETE ON docs"},
        {"missing row", remove(kDocs, 99), ErrorKind::NotFound, "row 99 not found"},
        {"allowed update", update(kDocs, 10, 1), ErrorKind::Other, ""},
        {"update to a refused row", update(kDocs, 10, 0), ErrorKind::PermissionDenied, "UPDATE ON docs"},
        {"update of a refused row", update(kDocs, 20, 1), ErrorKind::PermissionDenied, "UPDATE ON docs"},
        {"truncate", truncate(kDocs), ErrorKind::PermissionDenied, "DELETE ON docs"},
        {"plain table", truncate(kNotes), ErrorKind::Other, ""},
    };
    const std::optional<Principal> principal = clerk({Permission::all()});
    for (const Case& c : cases) {
        auto result = check_write_row_security(office.database(), std::vector<StagedWrite>{c.write}, 1, principal, nullptr);
        if (c.kind == ErrorKind::Other) {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        if (c.kind == ErrorKind::PermissionDenied) {
            EXPECT_EQ(result.error().required_permission()->display(), c.text) << c.name;
            EXPECT_EQ(result.error().text(), "clerk") << c.name;
        } else {
            EXPECT_EQ(result.error().text(), c.text) << c.name;
        }
    }
}

TEST(WriteRowSecurityTest, AdministratorsPassAndAnonymousWritersAreRefused) {
    OfficeDatabase office;
    const std::vector<StagedWrite> writes = {truncate(kDocs)};
    Principal admin = clerk({});
    admin.is_admin = true;
    EXPECT_TRUE(check_write_row_security(office.database(), writes, 1, admin, nullptr).has_value());
    auto anonymous = check_write_row_security(office.database(), writes, 1, std::nullopt, nullptr);
    ASSERT_FALSE(anonymous.has_value());
    EXPECT_EQ(anonymous.error().kind(), ErrorKind::AuthRequired);
}

TriggerEntry trigger(std::string name, bool enabled) {
    TriggerEntry out;
    out.trigger.name = std::move(name);
    out.trigger.enabled = enabled;
    return out;
}

TEST(TriggerGenerationTest, TheDigestFollowsEnabledTriggersAndLiveTableGenerations) {
    Catalog catalog = office_catalog();
    catalog.triggers = {trigger("quiet", false)};
    EXPECT_FALSE(trigger_generation_digest(catalog).has_value());

    catalog.triggers = {trigger("b", true), trigger("quiet", false), trigger("a", true)};
    const auto digest = trigger_generation_digest(catalog);
    ASSERT_TRUE(digest.has_value());
    ASSERT_EQ(digest->triggers.size(), 2u);
    EXPECT_EQ(digest->triggers[0].name, "a");
    // docs and notes; the building and the dropped table are not live.
    EXPECT_EQ(digest->live_tables.size(), 2u);
    EXPECT_TRUE(check_trigger_generation(catalog, digest).has_value());

    Catalog disabled_changed = catalog;
    disabled_changed.triggers[1].trigger.version = 9;
    EXPECT_TRUE(check_trigger_generation(disabled_changed, digest).has_value());

    Catalog altered = catalog;
    altered.tables[3].schema.schema_id = 8;
    auto refused = check_trigger_generation(altered, digest);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), "trigger or referenced table generation changed during transaction preparation");

    Catalog none_enabled = catalog;
    none_enabled.triggers = {};
    EXPECT_FALSE(check_trigger_generation(none_enabled, digest).has_value());
}

}  // namespace
}  // namespace rerazuder::core
