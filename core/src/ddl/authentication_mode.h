#pragma once

// Switching an open database between credentialless and credentialed mode in
// place. Neither switch is a catalog command: each changes a copy of the
// catalog directly (require_auth, the security version, the administrator
// it creates) and publishes it through the validating publication in the
// DDL frame.

#include <string>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Turns authentication on with `admin_username` as the first administrator
// and authenticates the handle as that user. Refusals, each leaving catalog,
// files and handle as they were, in this order: Conflict "enable_auth
// requires an exclusive Database owner; shared cores reject auth-mode
// transitions" (before any password work); the frame's (a replica, a
// poisoned or closed database); Other with the derivation's text;
// InvalidArgument "database already has require_auth enabled", "user {}
// already exists"; Full "user-id namespace exhausted"; Conflict "security
// catalog version space is exhausted"; then the publication's (Schema
// "invalid or duplicate user {}" for an empty name). Once the change may be
// in the log (CommitOutcomeUnknown, DurableCommit) the handle is
// authenticated as the new administrator all the same.
Result<void> enable_auth(const Database& database, std::string admin_username, std::string_view admin_password);

// Turns authentication off and leaves the handle unauthenticated; the users,
// their hashes, roles and grants stay. Once authentication is on, only an
// administrator (or a holder of `admin`) may turn it off: PermissionDenied or
// AuthRequired otherwise. InvalidArgument "database does not have
// require_auth enabled" when it is off; Conflict "security catalog version
// space is exhausted"; then the publication's.
Result<void> disable_auth(const Database& database);

}  // namespace rerazuder::core
