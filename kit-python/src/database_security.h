#pragma once

// The Database's users, roles, grants and authentication mode. Each method
// is one kit call on the calling thread; the engine checks the handle's
// principal and keeps the catalog.

#include <string_view>

#include "core/include/values.h"
#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

// "all", "ddl", "admin", or "select:", "insert:", "update:", "delete:"
// followed by a table name; the keyword in any letter case, the table name
// kept as written. Anything else is the ValueError naming the lower-cased
// text.
tl::expected<core::Permission, PyErr> parse_permission(std::string_view text);

KITPY_METHOD(database, enable_auth, Shared, ("admin_username", "admin_password"),
             "Convert a credentialless database to a credentialed one in place.");
KITPY_METHOD(database, disable_auth, Shared, (), "Disable require_auth, reverting to credentialless mode (recovery).");
KITPY_METHOD(database, require_auth_enabled, Shared, (), "Returns True if this database has require_auth = true.");
KITPY_METHOD(database, refresh_principal, Shared, (), "Re-resolve the cached principal from the on-disk catalog.");
KITPY_METHOD(database, create_user, Shared, ("username", "password"), "Create a user with a password.");
KITPY_METHOD(database, drop_user, Shared, ("username"), "Drop a user.");
KITPY_METHOD(database, alter_user_password, Shared, ("username", "new_password"), "Change a user's password.");
KITPY_METHOD(database, verify_user, Shared, ("username", "password"), "Verify credentials. Returns True on success.");
KITPY_METHOD(database, set_user_admin, Shared, ("username", "is_admin"), "Grant or revoke admin.");
KITPY_METHOD(database, users, Shared, (), "List usernames.");
KITPY_METHOD(database, create_role, Shared, ("name"), "Create a role.");
KITPY_METHOD(database, drop_role, Shared, ("name"), "Drop a role.");
KITPY_METHOD(database, roles, Shared, (), "List role names.");
KITPY_METHOD(database, grant_role, Shared, ("username", "role_name"), "Grant a role to a user.");
KITPY_METHOD(database, revoke_role, Shared, ("username", "role_name"), "Revoke a role from a user.");
KITPY_METHOD(database, grant_permission, Shared, ("role_name", "permission"),
             R"(Grant a permission to a role. Format: "all", "ddl", "admin",
"select:table", "insert:table", "update:table", "delete:table".)");
KITPY_METHOD(database, revoke_permission, Shared, ("role_name", "permission"), "Revoke a permission from a role.");

}  // namespace rerazuder::kitpy
