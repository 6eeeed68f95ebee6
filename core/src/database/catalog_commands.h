#pragma once

// The database's catalog-changing entry points for users, roles and grants.
// Each builds one catalog command and issues it: the command is checked
// against the caller's permission, applied to a working copy of the current
// catalog, logged through the commit log as a transaction of its own and the
// copy published as the new catalog.

#include <string>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/security/permission.h"

namespace rerazuder::core {

// Issues `command` for the handle's session principal, in this order:
//   1. authorize for the command's required permission (which also refuses
//      it on a read-only replica and in a forked process);
//   2. admit the write (a poisoned or not-open core refuses it);
//   3. under the metadata mutex and the catalog-publication lock, judge the
//      principal again by the current catalog (a grant may have been revoked
//      meanwhile), copy the catalog and record the command on the copy,
//      which validates it; a refusal leaves the catalog and the log as they
//      were;
//   4. log the command record through the commit log (its failures poison
//      the core as the log says);
//   5. save the copy, stamped with the command's epoch, as the CATALOG file
//      and make it current. A failure here, past the logged commit, poisons
//      the core and reports CommitOutcomeUnknown.
Result<void> issue_catalog_command(const Database& database, CatalogCommand command);

Result<void> grant_role(const Database& database, std::string username, std::string role);
Result<void> revoke_role(const Database& database, std::string username, std::string role);
Result<void> set_user_admin(const Database& database, std::string username, bool is_admin);
Result<void> grant_permission(const Database& database, std::string role, Permission permission);
Result<void> revoke_permission(const Database& database, std::string role, Permission permission);
Result<void> drop_role(const Database& database, std::string name);
Result<void> drop_user(const Database& database, std::string username);

}  // namespace rerazuder::core
