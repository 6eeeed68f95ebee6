#pragma once

// Permission checks of the database object: every read or change made on a
// caller's behalf first asks here, for the handle's session principal or for
// a principal the SQL layer passes. A principal bound to a catalog user is
// judged by the current catalog, never by a stale copy.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/permission.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// The row operations on a named table, mapped in this order to the select,
// insert, update and delete permissions.
enum class TableAction : std::uint8_t { Select, Insert, Update, Delete };

// The gate of the handle's operations, in order: ForkedProcess; on a
// read-only replica everything but plain select is ReadOnlyReplica; a
// session principal whose user is gone is AuthRequired; a catalog that does
// not require authentication passes; no principal is AuthRequired; an
// administrator passes; a covering permission passes; otherwise
// PermissionDenied naming the principal.
Result<void> authorize(const Database& database, const Permission& required);
Result<void> authorize_on_table(const Database& database, std::string table, TableAction action);

// authorize for `principal` when one is given (the SQL layer's sessions and
// stored-procedure calls carry their own). The owner-process and replica
// refusals hold for it as for the session principal; then it is always
// judged, whatever the catalog's require_auth: an unbound principal (user id
// 0) as given, a bound one as rebuilt from its catalog user (AuthRequired
// when that user is gone).
Result<void> authorize_principal(const Database& database, const std::optional<Principal>& principal,
                                 const Permission& required);

// The check made just before a publication, under one catalog read lock:
// passes when the catalog does not require authentication; otherwise judges
// `principal` as authorize_principal does (none: AuthRequired).
Result<void> recheck_principal(const DatabaseCore& core, const std::optional<Principal>& principal,
                               const Permission& required);

// Re-resolves the session principal from the catalog (reloading the catalog
// file first when its security version moved) and stores it in the handle
// and its auth state. InvalidCredentials naming the user when the user is
// gone; the reload's error when it fails. An absent or unbound principal is
// left as it is.
Result<void> refresh_session_principal(const Database& database);

}  // namespace rerazuder::core
