#pragma once

// Users and roles share one namespace: a policy's subjects and a mask's
// exemptions name both without saying which, so a user and a role of the
// same name would each inherit the other's rights under row security. New
// names are checked here, where users and roles are created; catalogs that
// already hold such a pair stay valid and load.

#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

// InvalidArgument "user name {} is already a role name" when a role has it.
Result<void> check_new_user_name(const std::vector<RoleEntry>& roles, std::string_view username);

// InvalidArgument "role name {} is already a user name" when a user has it.
Result<void> check_new_role_name(const std::vector<UserEntry>& users, std::string_view role_name);

}  // namespace rerazuder::core
