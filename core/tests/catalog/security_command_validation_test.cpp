#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/src/catalog/command_validation.h"
#include "core/src/security/security_validation.h"
#include "core/tests/catalog/dependents_fixture.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using namespace catalog_cmd;

ScramVerifier scram(uint32_t iterations) {
    return ScramVerifier{"SCRAM-SHA-256", iterations, {1}, std::vector<uint8_t>(32, 2), std::vector<uint8_t>(32, 3)};
}

// Table "t" (k Int64, v Int64, name Bytes); user "ann" (id 3, role r, both
// verifiers) and "bob" (admin); roles "r" (select_columns on t: c) and "s";
// t under row security with policy "own" and mask "hide".
Catalog security_catalog() {
    Catalog catalog;
    Schema schema = catalog_table_schema(1);
    schema.columns.push_back(catalog_column(3, "name", TypeId(TypeKind::Bytes)));
    catalog.tables.push_back(CatalogEntry{1, "t", schema, LiveTable{}, 1});
    UserEntry ann;
    ann.id = 3;
    ann.username = "ann";
    ann.password_hash = "old";
    ann.scram_sha_256 = scram(1);
    ann.mysql_caching_sha2 = MysqlCachingSha2Verifier{};
    ann.roles = {"r"};
    UserEntry bob;
    bob.id = 4;
    bob.username = "bob";
    bob.is_admin = true;
    catalog.users = {ann, bob};
    catalog.next_user_id = 12;
    catalog.roles = {RoleEntry{"r", {Permission::select_columns("t", {"c"})}, 1}, RoleEntry{"s", {}, 1}};
    catalog.security.rls_tables = {"t"};
    catalog.security.policies.push_back(RowPolicy{"own", "t", PolicyCommand::All, {}, true, {}, {}});
    catalog.security.masks.push_back(ColumnMask{"hide", "t", 3, MaskStrategy{}, {}});
    return catalog;
}

RowPolicy policy(std::string table, std::optional<SecurityExpr> using_ = {},
                 std::optional<SecurityExpr> with_check = {}) {
    return RowPolicy{"p", std::move(table), PolicyCommand::All, {}, true, std::move(using_), std::move(with_check)};
}

ColumnMask mask(uint16_t column, MaskStrategyKind kind, std::string table = "t") {
    return ColumnMask{"m", std::move(table), column, MaskStrategy{kind, "x"}, {}};
}

std::string outcome(const Catalog& catalog, const CatalogCommand& command) {
    auto change = apply_catalog_command(catalog, command);
    if (!change) return change.error().message();
    return std::holds_alternative<delta::NoOp>(*change) ? "NoOp" : "changed";
}

TEST(SecurityCommandValidation, EveryMessageInItsOrder) {
    const Catalog catalog = security_catalog();
    SecurityCatalog unknown_table;
    unknown_table.rls_tables = {"nope"};
    const SecurityExpr bad_column = SecurityExpr::column_eq_current_user(9);
    // Its JSON form would not read back.
    const RowPolicy unsaveable =
        policy("t", SecurityExpr::column_eq_value(1, Value::float64(std::numeric_limits<double>::infinity())));
    const struct {
        const char* name;
        CatalogCommand command;
        std::string outcome;
    } cases[] = {
        {"create user: empty", CreateUser{"", "h", false, 1}, "invalid argument: username must not be empty"},
        {"create user: exists", CreateUser{"ann", "h", false, 1}, "invalid argument: user ann already exists"},
        {"scram user: exists", CreateUserWithScram{"ann", "h", scram(2), false, 1},
         "invalid argument: user ann already exists"},
        {"verifier user: empty", CreateUserWithAuthVerifiers{"", "h", scram(2), {}, false, 1},
         "invalid argument: username must not be empty"},
        {"drop user", DropUser{"nope"}, "not found: user nope not found"},
        {"password", AlterUserPassword{"nope", "h"}, "not found: user nope not found"},
        {"scram password", AlterUserPasswordWithScram{"nope", "h", scram(2)}, "not found: user nope not found"},
        {"verifier password", AlterUserPasswordWithAuthVerifiers{"nope", "h", scram(2), {}},
         "not found: user nope not found"},
        {"admin: missing", SetUserAdmin{"nope", true}, "not found: user nope not found"},
        {"admin: unchanged", SetUserAdmin{"bob", true}, "NoOp"},
        {"admin: changed", SetUserAdmin{"bob", false}, "changed"},
        {"create role: empty", CreateRole{"", 1}, "invalid argument: role name must not be empty"},
        {"create role: exists", CreateRole{"r", 1}, "invalid argument: role r already exists"},
        {"drop role", DropRole{"nope"}, "not found: role nope not found"},
        {"grant role: role before user", GrantRole{"nobody", "nope"}, "not found: role nope not found"},
        {"grant role: user", GrantRole{"nobody", "s"}, "not found: user nobody not found"},
        {"grant role: held", GrantRole{"ann", "r"}, "NoOp"},
        {"revoke role: user", RevokeRole{"nobody", "r"}, "not found: user nobody not found"},
        {"revoke role: not held", RevokeRole{"ann", "s"}, "NoOp"},
        {"grant permission: role", GrantPermission{"nope", Permission::ddl()}, "not found: role nope not found"},
        {"grant permission: held", GrantPermission{"r", Permission::select_columns("t", {"c", "c"})}, "NoOp"},
        {"revoke permission: role", RevokePermission{"nope", Permission::ddl()}, "not found: role nope not found"},
        {"revoke permission: not held", RevokePermission{"r", Permission::select("t")}, "NoOp"},
        {"enable: table", EnableRls{"nope"}, "not found: table nope not found"},
        {"enable: on", EnableRls{"t"}, "NoOp"},
        {"disable: no table is looked up", DisableRls{"nope"}, "NoOp"},
        {"disable", DisableRls{"t"}, "changed"},
        {"policy: table", SetRowPolicy{policy("nope", bad_column)}, "not found: table nope not found"},
        {"policy: using", SetRowPolicy{policy("t", bad_column)},
         "invalid argument: security expression references unknown column id 9"},
        {"policy: with check", SetRowPolicy{policy("t", SecurityExpr::always_true(), bad_column)},
         "invalid argument: security expression references unknown column id 9"},
        {"policy: cannot be saved", SetRowPolicy{unsaveable}, check_policy_persistable(unsaveable).error().message()},
        {"policy: the table alone", SetRowPolicy{policy("t")}, "changed"},
        {"drop policy", DropRowPolicy{"t", "nope"}, "not found: policy nope on t not found"},
        {"mask: table", SetColumnMask{mask(9, MaskStrategyKind::Sha256, "nope")}, "not found: table nope not found"},
        {"mask: column", SetColumnMask{mask(9, MaskStrategyKind::Sha256)}, "not found: mask column 9 on t not found"},
        {"mask: type", SetColumnMask{mask(1, MaskStrategyKind::Sha256)},
         "invalid argument: mask m requires a string/bytes column"},
        {"mask: null on any type", SetColumnMask{mask(1, MaskStrategyKind::Null)}, "changed"},
        {"mask: redact on bytes", SetColumnMask{mask(3, MaskStrategyKind::Redact)}, "changed"},
        {"drop mask", DropColumnMask{"t", "nope"}, "not found: mask nope on t not found"},
        {"security catalog", SetSecurityCatalog{unknown_table},
         validate_security_catalog(CatalogSecurityReader(catalog), unknown_table).error().message()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(catalog, c.command), c.outcome) << c.name;
    }
}

template <class Delta>
Delta delta_of(const Catalog& catalog, const CatalogCommand& command) {
    auto change = apply_catalog_command(catalog, command);
    EXPECT_TRUE(change) << change.error().message();
    EXPECT_TRUE(std::holds_alternative<Delta>(*change)) << catalog_command_name(command);
    return std::holds_alternative<Delta>(*change) ? std::get<Delta>(*change) : Delta{};
}

TEST(SecurityCommandValidation, UsersGetTheNextIdAndOnlySaltedVerifiers) {
    Catalog catalog = security_catalog();
    UserEntry user = delta_of<delta::UserUpserted>(catalog, CreateUser{"cy", "h", true, 5}).user;
    EXPECT_EQ(user.id, 12u);
    EXPECT_EQ(user.username, "cy");
    EXPECT_EQ(user.password_hash, "h");
    EXPECT_TRUE(user.is_admin);
    EXPECT_EQ(user.created_epoch, 5u);
    EXPECT_FALSE(user.scram_sha_256 || user.mysql_caching_sha2);
    EXPECT_TRUE(user.roles.empty());
    catalog.next_user_id = 0;
    EXPECT_EQ(delta_of<delta::UserUpserted>(catalog, CreateUserWithScram{"cy", "h", scram(2), false, 5}).user,
              (UserEntry{1, "cy", "h", scram(2), {}, {}, false, 5}));
    // The unsalted caching verifier a command carries is never stored.
    EXPECT_EQ(delta_of<delta::UserUpserted>(
                  catalog, CreateUserWithAuthVerifiers{"cy", "h", scram(2), MysqlCachingSha2Verifier{}, false, 5})
                  .user.mysql_caching_sha2,
              std::nullopt);

    UserEntry ann = catalog.users[0];
    ann.password_hash = "new";
    ann.mysql_caching_sha2.reset();
    ann.scram_sha_256.reset();
    EXPECT_EQ(delta_of<delta::UserUpserted>(catalog, AlterUserPassword{"ann", "new"}).user, ann);
    ann.scram_sha_256 = scram(5);
    EXPECT_EQ(delta_of<delta::UserUpserted>(catalog, AlterUserPasswordWithScram{"ann", "new", scram(5)}).user, ann);
    EXPECT_EQ(delta_of<delta::UserUpserted>(
                  catalog, AlterUserPasswordWithAuthVerifiers{"ann", "new", scram(5), MysqlCachingSha2Verifier{}})
                  .user,
              ann);
    EXPECT_EQ(delta_of<delta::UserRemoved>(catalog, DropUser{"ann"}).username, "ann");
}

TEST(SecurityCommandValidation, RolesPermissionsAndRowSecurityResults) {
    Catalog catalog = security_catalog();
    EXPECT_EQ(delta_of<delta::RoleUpserted>(catalog, CreateRole{"q", 7}).role, (RoleEntry{"q", {}, 7}));
    EXPECT_EQ(delta_of<delta::RoleRemoved>(catalog, DropRole{"s"}).name, "s");
    EXPECT_EQ(delta_of<delta::UserUpserted>(catalog, GrantRole{"ann", "s"}).user.roles,
              (std::vector<std::string>{"r", "s"}));
    // A role name no role has is still taken out of the user's list.
    catalog.users[0].roles = {"ghost", "r", "ghost"};
    EXPECT_EQ(delta_of<delta::UserUpserted>(catalog, RevokeRole{"ann", "ghost"}).user.roles,
              std::vector<std::string>{"r"});

    EXPECT_EQ(
        delta_of<delta::RoleUpserted>(catalog, GrantPermission{"r", Permission::select_columns("t", {"b", "a"})})
            .role.permissions,
        std::vector{Permission::select_columns("t", {"a", "b", "c"})});
    EXPECT_TRUE(
        delta_of<delta::RoleUpserted>(catalog, RevokePermission{"r", Permission::select_columns("t", {"c"})})
            .role.permissions.empty());

    SecurityCatalog expected = catalog.security;
    expected.policies.push_back(policy("t"));
    EXPECT_EQ(delta_of<delta::SecurityReplaced>(catalog, SetRowPolicy{policy("t")}).security, expected);
    RowPolicy replacement{"own", "t", PolicyCommand::Select, {"r"}, false, {}, {}};
    expected = catalog.security;
    expected.policies[0] = replacement;
    EXPECT_EQ(delta_of<delta::SecurityReplaced>(catalog, SetRowPolicy{replacement}).security, expected);
    EXPECT_TRUE(delta_of<delta::SecurityReplaced>(catalog, DropRowPolicy{"t", "own"}).security.policies.empty());
    ColumnMask hide = mask(3, MaskStrategyKind::Redact);
    hide.name = "hide";
    EXPECT_EQ(delta_of<delta::SecurityReplaced>(catalog, SetColumnMask{hide}).security.masks, std::vector{hide});
    EXPECT_TRUE(delta_of<delta::SecurityReplaced>(catalog, DropColumnMask{"t", "hide"}).security.masks.empty());

    catalog.security.rls_tables.clear();
    EXPECT_EQ(delta_of<delta::SecurityReplaced>(catalog, EnableRls{"t"}).security.rls_tables,
              std::vector<std::string>{"t"});
    SecurityCatalog whole;
    whole.rls_tables = {"t"};
    EXPECT_EQ(delta_of<delta::SecurityReplaced>(catalog, SetSecurityCatalog{whole}).security, whole);
}

}  // namespace
}  // namespace rerazuder::core
