#pragma once

// The consistency checks of a catalog's security records: the security
// catalog against the tables, policy conditions against their table's
// columns, and users and roles against each other, the tables and the
// counters. Each reads only, stops at the first violation and returns it with
// a message naming the offending object.

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/security/catalog_security_view.h"
#include "core/src/security/security_catalog.h"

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

}  // namespace rerazuder::core
