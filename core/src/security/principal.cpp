#include "core/src/security/principal.h"

#include "core/src/schema/debug_text.h"

namespace rerazuder::core {

namespace dt = debug_text;

std::string Principal::debug() const {
    return dt::record("Principal",
                      {{"user_id", std::to_string(user_id)},
                       {"created_epoch", std::to_string(created_epoch)},
                       {"username", dt::quoted(username)},
                       {"is_admin", is_admin ? "true" : "false"},
                       {"roles", dt::list(roles, [](const std::string& role) { return dt::quoted(role); })},
                       {"permissions", dt::list(permissions, [](const Permission& p) { return p.debug(); })}});
}

Principal build_principal(const UserEntry& user, const std::vector<RoleEntry>& roles) {
    Principal out{.user_id = user.id,
                  .created_epoch = user.created_epoch,
                  .username = user.username,
                  .is_admin = user.is_admin,
                  .roles = user.roles,
                  .permissions = {}};
    for (const std::string& role_name : user.roles) {
        for (const RoleEntry& role : roles) {
            if (role.name == role_name) {
                out.permissions.insert(out.permissions.end(), role.permissions.begin(), role.permissions.end());
                break;
            }
        }
    }
    return out;
}

}  // namespace rerazuder::core
