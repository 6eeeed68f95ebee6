#include "core/src/security/principal.h"

#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace dt = debug_text;

namespace {

// Shown only: a principal is never written or read.
constexpr auto kPrincipalForm = platform::json::record_form<Principal>(
    {"struct Principal"}, nullptr, platform::json::field("user_id", &Principal::user_id),
    platform::json::field("created_epoch", &Principal::created_epoch),
    platform::json::field("username", &Principal::username), platform::json::field("is_admin", &Principal::is_admin),
    platform::json::field("roles", &Principal::roles), platform::json::field("permissions", &Principal::permissions));

}  // namespace

std::string Principal::debug() const { return dt::described(kPrincipalForm, *this); }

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
