#include "core/src/security/principal.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/src/security/auth_state.h"

namespace rerazuder::core {
namespace {

const std::vector<RoleEntry> kRoles = {
    {.name = "readers", .permissions = {Permission::select("t")}, .created_epoch = 1},
    {.name = "admin", .permissions = {Permission::ddl()}, .created_epoch = 1},
    {.name = "writers", .permissions = {Permission::insert("t"), Permission::update("t")}, .created_epoch = 1},
    // A second role of an existing name never counts.
    {.name = "readers", .permissions = {Permission::all()}, .created_epoch = 2},
};

TEST(PrincipalTest, BuildCollectsTheGrantsOfTheUsersRolesInOrder) {
    const UserEntry user{.id = 4,
                         .username = "alice",
                         .password_hash = "h",
                         .roles = {"writers", "missing", "readers", "Admin", "writers"},
                         .is_admin = false,
                         .created_epoch = 3};
    const Principal principal = build_principal(user, kRoles);
    EXPECT_EQ(principal.user_id, 4u);
    EXPECT_EQ(principal.created_epoch, 3u);
    EXPECT_EQ(principal.username, "alice");
    EXPECT_FALSE(principal.is_admin);
    EXPECT_EQ(principal.roles, user.roles);
    // "missing" adds nothing, "Admin" is not "admin", "writers" twice grants twice.
    EXPECT_EQ(principal.permissions,
              (std::vector<Permission>{Permission::insert("t"), Permission::update("t"), Permission::select("t"),
                                       Permission::insert("t"), Permission::update("t")}));
    EXPECT_EQ(principal.debug(),
              "Principal { user_id: 4, created_epoch: 3, username: \"alice\", is_admin: false, roles: [\"writers\", "
              "\"missing\", \"readers\", \"Admin\", \"writers\"], permissions: [Insert { table: \"t\" }, Update { "
              "table: \"t\" }, Select { table: \"t\" }, Insert { table: \"t\" }, Update { table: \"t\" }] }");
}

TEST(PrincipalTest, AdministratorFlagIsCopied) {
    const UserEntry admin{.id = 1, .username = "root", .is_admin = true, .created_epoch = 1};
    const Principal principal = build_principal(admin, {});
    EXPECT_TRUE(principal.is_admin);
    EXPECT_TRUE(principal.permissions.empty());
}

TEST(AuthStateTest, HoldsItsFieldsAndRendersThem) {
    AuthState state{std::make_shared<AuthStateInner>(77, false, std::nullopt)};
    EXPECT_EQ(state.debug(), "AuthState { inner: AuthStateInner { owner_pid: 77, require_auth: false, principal: None } }");
    state.inner->set_require_auth(true);
    state.inner->set_principal(Principal{.user_id = 1, .username = "u"});
    EXPECT_TRUE(state.inner->require_auth());
    ASSERT_TRUE(state.inner->principal());
    EXPECT_EQ(state.inner->principal()->username, "u");
    EXPECT_EQ(state.inner->owner_pid(), 77u);
    EXPECT_EQ(state.debug(),
              "AuthState { inner: AuthStateInner { owner_pid: 77, require_auth: true, principal: Some(Principal { "
              "user_id: 1, created_epoch: 0, username: \"u\", is_admin: false, roles: [], permissions: [] }) } }");
}

}  // namespace
}  // namespace rerazuder::core
