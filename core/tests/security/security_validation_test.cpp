#include "core/src/security/security_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/security/fake_catalog.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

using testing::column;
using testing::FakeCatalog;
using testing::FakeTable;
using testing::FakeTableState;

// Table "t" (id 1): columns 1 "name" Bytes, 2 "n" Int64, 3 "kind" Enum;
// "building" and "gone" share t's schema but are not live.
FakeCatalog catalog() {
    FakeCatalog out;
    Schema schema;
    schema.schema_id = 1;
    schema.columns = {column(1, "name", TypeId(TypeKind::Bytes)), column(2, "n", TypeId(TypeKind::Int64)),
                      column(3, "kind", TypeId::enumeration({"a", "b"}))};
    out.tables = {FakeTable{1, "t", FakeTableState::Live, 1, schema},
                  FakeTable{2, "building", FakeTableState::Building, 1, schema},
                  FakeTable{3, "gone", FakeTableState::Dropped, 1, schema}};
    out.external_tables = {{"ext", {column(1, "x", TypeId(TypeKind::Int64))}}, {"bare", {}}};
    out.counter_values.db_epoch = 10;
    out.counter_values.next_user_id = 10;
    return out;
}

RowPolicy policy(std::string name, std::string table, std::optional<SecurityExpr> using_expr = std::nullopt,
                 std::optional<SecurityExpr> with_check = std::nullopt) {
    return RowPolicy{.name = std::move(name),
                     .table = std::move(table),
                     .command = PolicyCommand::All,
                     .using_ = std::move(using_expr),
                     .with_check = std::move(with_check)};
}

ColumnMask mask(std::string name, std::string table, uint16_t col, MaskStrategy strategy) {
    return ColumnMask{.name = std::move(name), .table = std::move(table), .column = col, .strategy = std::move(strategy)};
}

void expect_error(const Result<void>& result, ErrorKind kind, const std::string& text, const std::string& label) {
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error().kind(), kind) << label << ": " << result.error().message();
    EXPECT_EQ(result.error().text(), text) << label;
}

SecurityExpr nested_nots(std::size_t count) {
    SecurityExpr expr = SecurityExpr::always_true();
    for (std::size_t i = 0; i < count; ++i) expr = SecurityExpr::negate(std::move(expr));
    return expr;
}

TEST(ValidateSecurityCatalogTest, EmptyIsValidEvenWithoutTables) {
    EXPECT_TRUE(validate_security_catalog(FakeCatalog{}, SecurityCatalog{}));
    EXPECT_TRUE(validate_security_catalog(catalog(), SecurityCatalog{}));
}

TEST(ValidateSecurityCatalogTest, EveryRefusal) {
    const SecurityExpr unknown_nine = SecurityExpr::negate(SecurityExpr::binary(
        SecurityExprKind::And, SecurityExpr::always_true(), SecurityExpr::column_eq_value(9, Value::int64(1))));
    struct Case {
        const char* label;
        SecurityCatalog security;
        ErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"rls table missing", {.rls_tables = {"t", "x"}}, ErrorKind::NotFound, "RLS table x not found"},
        {"rls table building", {.rls_tables = {"building"}}, ErrorKind::NotFound, "RLS table building not found"},
        {"rls table dropped", {.rls_tables = {"gone"}}, ErrorKind::NotFound, "RLS table gone not found"},
        {"rls table in another case", {.rls_tables = {"T"}}, ErrorKind::NotFound, "RLS table T not found"},
        {"duplicate policy", {.policies = {policy("p", "t"), policy("q", "t"), policy("p", "t")}},
         ErrorKind::InvalidArgument, "duplicate policy p on t"},
        {"policy table missing", {.policies = {policy("p", "x")}}, ErrorKind::NotFound, "policy table x not found"},
        {"policy table dropped", {.policies = {policy("p", "gone")}}, ErrorKind::NotFound,
         "policy table gone not found"},
        {"duplicate policy before its table", {.policies = {policy("p", "x"), policy("p", "x")}}, ErrorKind::NotFound,
         "policy table x not found"},
        {"using names an unknown column", {.policies = {policy("p", "t", unknown_nine)}}, ErrorKind::InvalidArgument,
         "security expression references unknown column id 9"},
        {"with_check names an unknown column",
         {.policies = {policy("p", "t", SecurityExpr::column_eq_current_user(1),
                              SecurityExpr::column_eq_current_user(4))}},
         ErrorKind::InvalidArgument, "security expression references unknown column id 4"},
        {"duplicate mask",
         {.masks = {mask("m", "t", 1, MaskStrategy::null()), mask("m", "t", 2, MaskStrategy::null())}},
         ErrorKind::InvalidArgument, "duplicate mask m on t"},
        {"mask column missing", {.masks = {mask("m", "t", 9, MaskStrategy::null())}}, ErrorKind::NotFound,
         "mask column 9 on t not found"},
        {"mask table missing", {.masks = {mask("m", "x", 1, MaskStrategy::null())}}, ErrorKind::NotFound,
         "mask column 1 on x not found"},
        {"mask table building", {.masks = {mask("m", "building", 1, MaskStrategy::null())}}, ErrorKind::NotFound,
         "mask column 1 on building not found"},
        {"redact on an integer", {.masks = {mask("m", "t", 2, MaskStrategy::redact("x"))}}, ErrorKind::InvalidArgument,
         "mask m requires a string/bytes column"},
        {"sha256 on an integer", {.masks = {mask("h", "t", 2, MaskStrategy::sha256())}}, ErrorKind::InvalidArgument,
         "mask h requires a string/bytes column"},
    };
    for (const auto& c : cases) expect_error(validate_security_catalog(catalog(), c.security), c.kind, c.text, c.label);
}

TEST(ValidateSecurityCatalogTest, Acceptances) {
    const std::vector<std::pair<const char*, SecurityCatalog>> cases = {
        {"a repeated rls table", {.rls_tables = {"t", "t"}}},
        {"one policy name on two tables, and a mask sharing it",
         {.policies = {policy("p", "t"), policy("p", "t2")}, .masks = {mask("p", "t", 1, MaskStrategy::null())}}},
        {"conditions naming existing columns",
         {.policies = {policy("p", "t", SecurityExpr::column_eq_current_user(1),
                              SecurityExpr::column_eq_value(2, Value::bytes({1})))}}},
        {"null mask on any type", {.masks = {mask("m", "t", 2, MaskStrategy::null())}}},
        {"redact on bytes, sha256 on an enum",
         {.masks = {mask("r", "t", 1, MaskStrategy::redact("x")), mask("s", "t", 3, MaskStrategy::sha256())}}},
        {"a policy on a table outside rls_tables", {.policies = {policy("p", "t", SecurityExpr::always_true())}}},
    };
    FakeCatalog two_tables = catalog();
    two_tables.tables.push_back(FakeTable{4, "t2", FakeTableState::Live, 1, two_tables.tables[0].schema});
    for (const auto& [label, security] : cases) {
        auto result = validate_security_catalog(two_tables, security);
        EXPECT_TRUE(result) << label << ": " << result.error().message();
    }
}

TEST(ValidateSecurityCatalogTest, ValuesThatCannotBeSavedAreRefused) {
    const SecurityCatalog nan_value{
        .policies = {policy("p", "t", std::nullopt,
                            SecurityExpr::binary(SecurityExprKind::Or, SecurityExpr::always_true(),
                                                 SecurityExpr::column_eq_value(
                                                     2, Value::float64(std::numeric_limits<double>::quiet_NaN()))))}};
    auto refused = validate_security_catalog(catalog(), nan_value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_THAT(refused.error().text(), ::testing::StartsWith("policy p on t compares with a value that cannot be saved: "));
}

// The deepest place a policy condition is written: a catalog snapshot whose
// command log holds the SetSecurityCatalog command that set it.
std::string deepest_holder(const RowPolicy& policy) {
    return R"({"format_version":1,"catalog":{"command_log":[{"version":1,"catalog_version":1,)"
           R"("command":{"SetSecurityCatalog":{"security":{"rls_tables":[],"policies":[)" +
           to_json_text(policy) + "]}}}}]}}";
}

TEST(ValidateSecurityCatalogTest, WhatSavesAlsoLoads) {
    constexpr std::size_t deepest_allowed =
        platform::json::max_json_nesting - kPolicyConditionJsonBase - 1;  // Nots above the innermost True
    const RowPolicy fits = policy("p", "t", nested_nots(deepest_allowed));
    EXPECT_EQ(security_expr_json_depth(*fits.using_), deepest_allowed + 1);
    ASSERT_TRUE(validate_security_catalog(catalog(), {.policies = {fits}}));
    EXPECT_TRUE(platform::json::parse_json(deepest_holder(fits)));

    const RowPolicy too_deep = policy("p", "t", SecurityExpr::always_true(), nested_nots(deepest_allowed + 1));
    EXPECT_FALSE(platform::json::parse_json(deepest_holder(too_deep)));
    expect_error(validate_security_catalog(catalog(), {.policies = {too_deep}}), ErrorKind::InvalidArgument,
                 "policy p on t nests too deeply: the catalog JSON would open 128 levels of arrays and objects, at "
                 "most 127 can be read back",
                 "too deep");

    // A compared value's own levels count as well.
    SecurityExpr with_value = nested_nots(deepest_allowed - 1);
    SecurityExpr* innermost = &with_value;
    while (!innermost->operands.empty()) innermost = &innermost->operands[0];
    *innermost = SecurityExpr::column_eq_value(1, Value::bytes({1}));
    EXPECT_EQ(security_expr_json_depth(with_value), deepest_allowed + 2);
    EXPECT_FALSE(validate_security_catalog(catalog(), {.policies = {policy("p", "t", with_value)}}));
}

TEST(CheckSecurityExprColumnsTest, FirstUnknownColumnDepthFirstLeftBeforeRight) {
    const FakeCatalog tables = catalog();
    const Schema& schema = tables.tables[0].schema;
    const SecurityExpr expr = SecurityExpr::binary(
        SecurityExprKind::Or,
        SecurityExpr::binary(SecurityExprKind::And, SecurityExpr::column_eq_value(1, Value()),
                             SecurityExpr::negate(SecurityExpr::column_eq_current_user(7))),
        SecurityExpr::column_eq_value(8, Value()));
    expect_error(check_security_expr_columns(expr, schema), ErrorKind::InvalidArgument,
                 "security expression references unknown column id 7", "left first");
    EXPECT_TRUE(check_security_expr_columns(SecurityExpr::always_true(), Schema{}));
}

UserEntry user(uint64_t id, std::string name, std::vector<std::string> roles = {}, bool is_admin = false) {
    return UserEntry{.id = id,
                     .username = std::move(name),
                     .password_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
                     .roles = std::move(roles),
                     .is_admin = is_admin,
                     .created_epoch = 1};
}

RoleEntry role(std::string name, std::vector<Permission> permissions = {}, uint64_t created_epoch = 1) {
    return RoleEntry{.name = std::move(name), .permissions = std::move(permissions), .created_epoch = created_epoch};
}

TEST(ValidateUsersAndRolesTest, EveryRefusal) {
    auto with = [](std::vector<RoleEntry> roles, std::vector<UserEntry> users, uint64_t next_user_id = 10,
                   bool require_auth = false) {
        FakeCatalog out = catalog();
        out.role_list = std::move(roles);
        out.user_list = std::move(users);
        out.counter_values.next_user_id = next_user_id;
        out.require_auth_flag = require_auth;
        return out;
    };
    UserEntry no_hash = user(1, "u");
    no_hash.password_hash.clear();
    UserEntry future = user(1, "u");
    future.created_epoch = 11;
    struct Case {
        const char* label;
        FakeCatalog catalog;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"role without a name", with({role("")}, {}), "invalid or duplicate role "},
        {"role from the future", with({role("r", {}, 11)}, {}), "invalid or duplicate role r"},
        {"duplicate role", with({role("r"), role("s"), role("r")}, {}), "invalid or duplicate role r"},
        {"table permission on no table", with({role("r", {Permission::select("x")})}, {}),
         "role r references unknown table x"},
        {"table permission on a building table", with({role("r", {Permission::delete_rows("building")})}, {}),
         "role r references unknown table building"},
        {"column permission on no table", with({role("r", {Permission::insert_columns("x", {"a"})})}, {}),
         "role r references unknown table x"},
        {"empty column list", with({role("r", {Permission::select_columns("t", {})})}, {}),
         "role r contains invalid column permissions"},
        {"unknown column", with({role("r", {Permission::update_columns("t", {"name", "nope"})})}, {}),
         "role r contains invalid column permissions"},
        {"column names compare by case", with({role("r", {Permission::select_columns("t", {"Name"})})}, {}),
         "role r contains invalid column permissions"},
        {"external table without columns", with({role("r", {Permission::select_columns("bare", {"x"})})}, {}),
         "role r contains invalid column permissions"},
        {"user id 0", with({}, {user(0, "u")}), "invalid or duplicate user u"},
        {"user without a name", with({}, {user(1, "")}), "invalid or duplicate user "},
        {"user without a password hash", with({}, {no_hash}), "invalid or duplicate user u"},
        {"user from the future", with({}, {future}), "invalid or duplicate user u"},
        {"duplicate user id", with({}, {user(1, "u"), user(1, "v")}), "invalid or duplicate user v"},
        {"duplicate user name", with({}, {user(1, "u"), user(2, "u")}), "invalid or duplicate user u"},
        {"user with an unknown role", with({role("r")}, {user(1, "u", {"r", "s"})}), "invalid or duplicate user u"},
        {"user with a role in a catalog without roles", with({}, {user(1, "u", {"r"})}),
         "invalid or duplicate user u"},
        {"next_user_id not beyond the ids", with({}, {user(3, "a"), user(7, "b")}, 7),
         "catalog next_user_id does not advance beyond existing user ids"},
        {"authenticated without an administrator", with({}, {user(1, "u")}, 10, true),
         "authenticated catalog has no administrator"},
        {"authenticated without users", with({}, {}, 0, true), "authenticated catalog has no administrator"},
    };
    for (const auto& c : cases) expect_error(validate_users_and_roles(c.catalog), ErrorKind::Schema, c.text, c.label);
}

TEST(ValidateUsersAndRolesTest, Acceptances) {
    FakeCatalog valid = catalog();
    valid.role_list = {role("r", {Permission::all(), Permission::ddl(), Permission::admin(), Permission::select("t"),
                                  Permission::select_columns("t", {"name", "name"}),
                                  Permission::insert_columns("ext", {"x"}), Permission::update("ext")}),
                       role("R")};
    valid.user_list = {user(3, "a", {"r", "R"}), user(7, "b", {}, true), user(8, "B")};
    valid.counter_values.next_user_id = 9;
    valid.require_auth_flag = true;
    auto result = validate_users_and_roles(valid);
    EXPECT_TRUE(result) << result.error().message();

    FakeCatalog no_users = catalog();
    no_users.counter_values.next_user_id = 0;
    EXPECT_TRUE(validate_users_and_roles(no_users));
}

// Users and roles share the subject namespace of policies and masks; a
// catalog saved with a user and a role of one name must still load, so only
// new names are refused.
TEST(SubjectNamesTest, NewNamesMayNotCrossBetweenUsersAndRoles) {
    FakeCatalog shared = catalog();
    shared.role_list = {role("alice")};
    shared.user_list = {user(1, "alice", {"alice"})};
    EXPECT_TRUE(validate_users_and_roles(shared));

    expect_error(check_new_user_name(shared.role_list, "alice"), ErrorKind::InvalidArgument,
                 "user name alice is already a role name", "user named like a role");
    expect_error(check_new_role_name(shared.user_list, "alice"), ErrorKind::InvalidArgument,
                 "role name alice is already a user name", "role named like a user");
    EXPECT_TRUE(check_new_user_name(shared.role_list, "Alice"));
    EXPECT_TRUE(check_new_role_name(shared.user_list, "bob"));
}

}  // namespace
}  // namespace rerazuder::core
