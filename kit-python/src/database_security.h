#pragma once

// The Database's users, roles, grants and authentication mode. Each method
// is one kit call on the calling thread; the engine checks the handle's
// principal and keeps the catalog.

#include <string_view>

#include "core/include/values.h"
#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* enable_auth[] = {"admin_username", "admin_password"};
inline constexpr const char* create_user[] = {"username", "password"};
inline constexpr const char* drop_user[] = {"username"};
inline constexpr const char* alter_user_password[] = {"username", "new_password"};
inline constexpr const char* verify_user[] = {"username", "password"};
inline constexpr const char* set_user_admin[] = {"username", "is_admin"};
inline constexpr const char* role_name[] = {"name"};
inline constexpr const char* role_grant[] = {"username", "role_name"};
inline constexpr const char* permission_grant[] = {"role_name", "permission"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseEnableAuth{"Database", "enable_auth", parameters::enable_auth, 2};
inline constexpr FunctionDescription kDatabaseCreateUser{"Database", "create_user", parameters::create_user, 2};
inline constexpr FunctionDescription kDatabaseDropUser{"Database", "drop_user", parameters::drop_user, 1};
inline constexpr FunctionDescription kDatabaseAlterUserPassword{"Database", "alter_user_password",
                                                                parameters::alter_user_password, 2};
inline constexpr FunctionDescription kDatabaseVerifyUser{"Database", "verify_user", parameters::verify_user, 2};
inline constexpr FunctionDescription kDatabaseSetUserAdmin{"Database", "set_user_admin", parameters::set_user_admin,
                                                           2};
inline constexpr FunctionDescription kDatabaseCreateRole{"Database", "create_role", parameters::role_name, 1};
inline constexpr FunctionDescription kDatabaseDropRole{"Database", "drop_role", parameters::role_name, 1};
inline constexpr FunctionDescription kDatabaseGrantRole{"Database", "grant_role", parameters::role_grant, 2};
inline constexpr FunctionDescription kDatabaseRevokeRole{"Database", "revoke_role", parameters::role_grant, 2};
inline constexpr FunctionDescription kDatabaseGrantPermission{"Database", "grant_permission",
                                                              parameters::permission_grant, 2};
inline constexpr FunctionDescription kDatabaseRevokePermission{"Database", "revoke_permission",
                                                               parameters::permission_grant, 2};

// "all", "ddl", "admin", or "select:", "insert:", "update:", "delete:"
// followed by a table name; the keyword in any letter case, the table name
// kept as written. Anything else is the ValueError naming the lower-cased
// text.
tl::expected<core::Permission, PyErr> parse_permission(std::string_view text);

Outcome database_enable_auth(DatabaseObject& self, const Arguments& args);
Outcome database_disable_auth(DatabaseObject& self);
Outcome database_require_auth_enabled(DatabaseObject& self);
Outcome database_refresh_principal(DatabaseObject& self);
Outcome database_create_user(DatabaseObject& self, const Arguments& args);
Outcome database_drop_user(DatabaseObject& self, const Arguments& args);
Outcome database_alter_user_password(DatabaseObject& self, const Arguments& args);
Outcome database_verify_user(DatabaseObject& self, const Arguments& args);
Outcome database_set_user_admin(DatabaseObject& self, const Arguments& args);
Outcome database_users(DatabaseObject& self);
Outcome database_create_role(DatabaseObject& self, const Arguments& args);
Outcome database_drop_role(DatabaseObject& self, const Arguments& args);
Outcome database_roles(DatabaseObject& self);
Outcome database_grant_role(DatabaseObject& self, const Arguments& args);
Outcome database_revoke_role(DatabaseObject& self, const Arguments& args);
Outcome database_grant_permission(DatabaseObject& self, const Arguments& args);
Outcome database_revoke_permission(DatabaseObject& self, const Arguments& args);

}  // namespace rerazuder::kitpy
