#pragma once

// How a role's permission list changes when a permission is granted or
// revoked. Column permissions of one kind on one table merge into a single
// entry whose columns are sorted by bytes and held once each.

#include <vector>

#include "core/src/permission.h"

namespace rerazuder::core {

// A permission equal to `granted` already held leaves `permissions` as it
// is; otherwise it is appended. A column permission joins its columns to the
// first entry of its kind on its table, or is appended with its own columns
// sorted and freed of repeats.
void grant_permission(std::vector<Permission>& permissions, const Permission& granted);

// A column permission removes its columns from every entry of its kind on
// its table, and entries left with no column go; any other permission
// removes every equal entry.
void revoke_permission(std::vector<Permission>& permissions, const Permission& revoked);

}  // namespace rerazuder::core
