// Users, roles, grants and the authentication mode: each operation is the
// engine's, which checks the handle's principal and publishes the change;
// the kit converts its errors and shapes its answers. The one check the kit
// adds is verify_user's: in a database that requires authentication a
// handle may test only its own password unless it administers.

#include "core/include/security/authentication_mode.h"
#include "core/include/security/authorization.h"
#include "core/include/security/principal.h"
#include "core/include/security/user_accounts.h"
#include "core/include/security/user_entry.h"
#include "core/include/catalog.h"
#include "core/include/database/catalog_access.h"
#include "core/include/ddl/catalog_commands.h"
#include "query/include/session/sql_session.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/internal_tables.h"

namespace rerazuder::kit {

namespace {

template <class T>
KitResult<void> dropped(const core::Result<T>& result) {
    if (!result) return kit_fail(kit_error_from_core_error(result.error()));
    return {};
}

}  // namespace

KitResult<void> KitDatabase::create_user(const std::string& username, const std::string& password) const {
    return dropped(core::create_user(*engine_, username, password));
}

KitResult<void> KitDatabase::drop_user(const std::string& username) const {
    return dropped(core::drop_user(*engine_, username));
}

KitResult<void> KitDatabase::alter_user_password(const std::string& username, const std::string& new_password) const {
    return dropped(core::alter_user_password(*engine_, username, new_password));
}

KitResult<void> KitDatabase::set_user_admin(const std::string& username, bool is_admin) const {
    return dropped(core::set_user_admin(*engine_, username, is_admin));
}

KitResult<void> KitDatabase::create_role(const std::string& role) const {
    return dropped(core::create_role(*engine_, role));
}

KitResult<void> KitDatabase::drop_role(const std::string& role) const { return dropped(core::drop_role(*engine_, role)); }

KitResult<void> KitDatabase::grant_role(const std::string& username, const std::string& role) const {
    return dropped(core::grant_role(*engine_, username, role));
}

KitResult<void> KitDatabase::revoke_role(const std::string& username, const std::string& role) const {
    return dropped(core::revoke_role(*engine_, username, role));
}

KitResult<void> KitDatabase::grant_permission(const std::string& role, const core::Permission& permission) const {
    // A right on one of the kit's tables is granted before any write has
    // needed that table: it is made for the grant.
    if (auto made = ensure_kit_internal_table(*engine_, permission.table()); !made) return made;
    return dropped(core::grant_permission(*engine_, role, permission));
}

KitResult<void> KitDatabase::revoke_permission(const std::string& role, const core::Permission& permission) const {
    return dropped(core::revoke_permission(*engine_, role, permission));
}

std::vector<std::string> KitDatabase::users() const {
    std::vector<std::string> names;
    for (const core::UserEntry& user : core::users(*engine_)) names.push_back(user.username);
    return names;
}

std::vector<std::string> KitDatabase::roles() const {
    std::vector<std::string> names;
    for (const core::RoleEntry& role : core::roles(*engine_)) names.push_back(role.name);
    return names;
}

KitResult<std::optional<core::UserEntry>> KitDatabase::verify_user(const std::string& username,
                                                                  const std::string& password) const {
    if (core::require_auth(*engine_)) {
        const std::optional<core::Principal> principal = engine_->session_principal().get();
        const bool own = principal && principal->user_id != 0 && principal->username == username;
        if (!own) {
            if (auto allowed = core::authorize(*engine_, core::Permission::admin()); !allowed) {
                return kit_fail(kit_error_from_core_error(allowed.error()));
            }
        }
    }
    auto verified = core::verify_user(engine_->core().catalog(), username, password);
    if (!verified) return kit_fail(kit_error_from_core_error(verified.error()));
    return std::move(*verified);
}

KitResult<void> KitDatabase::enable_auth(const std::string& admin_username, const std::string& admin_password) const {
    return dropped(core::enable_auth(*engine_, admin_username, admin_password));
}

// The engine judges the handle's principal: once authentication is on, only
// an administrator turns it off.
KitResult<void> KitDatabase::disable_auth() const { return dropped(core::disable_auth(*engine_)); }

}  // namespace rerazuder::kit
