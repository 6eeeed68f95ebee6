#pragma once

// The consistency checks of a catalog's security records: the security
// catalog against the tables, policy conditions against their table's
// columns, users and roles against each other, the tables and the counters,
// new user and role names, a policy's fitness to be saved and read back, and
// a new catalog state against the current one. Each reads only, stops at the
// first violation and returns it with a message naming the offending object.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/security/catalog_security_view.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/row_policy.h"
#include "core/src/security/security_catalog.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

// `security` (the catalog's own or a proposed one) against the catalog's live
// tables: every rls_tables entry is a live table (NotFound "RLS table {} not
// found"); each policy is unique by (name, table) (InvalidArgument "duplicate
// policy {} on {}"), on a live table (NotFound "policy table {} not found"),
// with conditions naming only that table's columns and able to be saved and
// read back; each mask is unique by (name, table) (InvalidArgument "duplicate
// mask {} on {}"), on an existing column of a live table (NotFound "mask
// column {} on {} not found"), and, unless its strategy is Null, on a Bytes or
// Enum column (InvalidArgument "mask {} requires a string/bytes column").
Result<void> validate_security_catalog(const CatalogSecurityView& catalog, const SecurityCatalog& security);

// InvalidArgument "security expression references unknown column id {}" for
// the first column id, depth first and left before right, that the schema
// lacks.
Result<void> check_security_expr_columns(const SecurityExpr& expr, const Schema& schema);

// Schema errors: "invalid or duplicate role {}", "role {} references unknown
// table {}", "role {} contains invalid column permissions", "invalid or
// duplicate user {}", "catalog next_user_id does not advance beyond existing
// user ids", "authenticated catalog has no administrator". Names compare
// byte for byte; a user and a role may share a name here, so catalogs saved
// with such a pair still load (new pairs are refused where users and roles
// are created).
Result<void> validate_users_and_roles(const CatalogSecurityView& catalog);

// Users and roles share one namespace: a policy's subjects and a mask's
// exemptions name both without saying which, so a user and a role of the
// same name would each inherit the other's rights under row security. New
// names are checked here, where users and roles are created; catalogs that
// already hold such a pair stay valid and load.

// InvalidArgument "user name {} is already a role name" when a role has it.
Result<void> check_new_user_name(const std::vector<RoleEntry>& roles, std::string_view username);

// InvalidArgument "role name {} is already a user name" when a user has it.
Result<void> check_new_role_name(const std::vector<UserEntry>& users, std::string_view role_name);

// A new catalog state may not move the catalog backwards: no counter may
// fall, no table identity may vanish or be rolled back, and no user id may
// come back as another user. Principals refer to users by (id, username,
// created_epoch), so this keeps them from resolving to someone else.

// Schema errors, the first failure in this order: "catalog snapshot rolls
// back {field} from {current} to {new}" for db_epoch, next_table_id,
// next_segment_no, next_user_id, security_version; per current table entry
// "catalog snapshot removes table identity {id}" or "catalog snapshot rolls
// back table identity {id}" (another created_epoch, a lower schema_id, or a
// dropped entry no longer dropped); per current user whose id remains,
// "catalog snapshot reuses user identity {id}" when its username or
// created_epoch differ.
Result<void> check_snapshot_monotonic(const CatalogSecurityView& current, const CatalogSecurityView& next);

// Whether a row policy, once saved, can be read back: its conditions must
// not nest deeper than the JSON readers accept at the deepest place a policy
// is stored, and the values it compares with must survive the JSON form.

// Levels of arrays and objects open above a policy condition at the deepest
// place one is written: a catalog-snapshot body's envelope, the catalog,
// "command_log", a command record, the command, its payload, the security
// catalog, "policies" and the policy object.
inline constexpr std::size_t kPolicyConditionJsonBase = 9;

// Levels of arrays and objects a condition's JSON form opens.
std::size_t security_expr_json_depth(const SecurityExpr& expr);

// InvalidArgument naming the policy when a compared value cannot be kept in
// JSON (a non-finite float, a decimal the reader refuses) or when a condition
// would nest deeper than platform::json::max_json_nesting allows there.
Result<void> check_policy_persistable(const RowPolicy& policy);

}  // namespace rerazuder::core
