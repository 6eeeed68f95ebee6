#include "core/src/security/subject_names.h"

#include <algorithm>

#include <fmt/format.h>

namespace rerazuder::core {

Result<void> check_new_user_name(const std::vector<RoleEntry>& roles, std::string_view username) {
    if (std::any_of(roles.begin(), roles.end(), [&](const RoleEntry& role) { return role.name == username; })) {
        return fail(Error::invalid_argument(fmt::format("user name {} is already a role name", username)));
    }
    return {};
}

Result<void> check_new_role_name(const std::vector<UserEntry>& users, std::string_view role_name) {
    if (std::any_of(users.begin(), users.end(), [&](const UserEntry& user) { return user.username == role_name; })) {
        return fail(Error::invalid_argument(fmt::format("role name {} is already a user name", role_name)));
    }
    return {};
}

}  // namespace rerazuder::core
