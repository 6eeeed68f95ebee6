#pragma once

// The checks of the commands that change users, roles, permissions, row
// security and column masks. Several are idempotent: when the catalog already
// has the requested state the result is NoOp.

#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_delta.h"
#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/error.h"
#include "core/src/permission.h"

namespace rerazuder::core {

// Whether the command is one of those checked here.
bool is_security_command(const CatalogCommand& command);

// `command` must be a security command (an internal invariant otherwise).
Result<CatalogDelta> apply_security_command(const Catalog& catalog, const CatalogCommand& command);

// How a role's permission list changes when a permission is granted or
// revoked. Column permissions of one kind on one table merge into a single
// entry whose columns are sorted by bytes and held once each.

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
