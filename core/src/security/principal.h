#pragma once

// The resolved identity of a session: one user at one moment, with the
// permissions of all its roles gathered into one list. A value: it never
// points back into the catalog, and grants reach it only when it is built
// again.

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/permission.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

struct Principal {
    uint64_t user_id = 0;
    uint64_t created_epoch = 0;
    std::string username{};
    bool is_admin = false;
    std::vector<std::string> roles{};
    std::vector<Permission> permissions{};

    friend bool operator==(const Principal&, const Principal&) = default;

    std::string debug() const;
};

// The principal of `user`: for each of its role names in order, the
// permissions of the first role of that name (a name without a role adds
// nothing). Nothing is de-duplicated: a role named twice grants twice.
Principal build_principal(const UserEntry& user, const std::vector<RoleEntry>& roles);

}  // namespace rerazuder::core
