#pragma once

// Creating users and changing their passwords. The password is turned into
// what the catalog keeps of it (the Argon2id hash and a salted SCRAM
// verifier) before any lock is taken; the password itself is never stored,
// logged or carried by a command. Each change is one catalog command issued
// in the DDL frame with the `admin` permission.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/security/scram_verifier.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

// Derives the password's hash and SCRAM verifier (Other with the
// derivation's text on failure, nothing locked yet), then issue_create_user.
// The refusal of a caller without `admin` comes before any derivation.
Result<UserEntry> create_user(const Database& database, std::string username, std::string_view password);

// As create_user, for an existing user: store_user_password with the new
// hash and verifier. Returns the change's epoch.
Result<std::uint64_t> alter_user_password(const Database& database, std::string username,
                                          std::string_view new_password);

// Creates the user, not an administrator, created at the change's epoch:
// CreateUserWithScram when `scram` is given, else CreateUser (the SQL
// statement's users carry no verifier). Refusals: InvalidArgument "username
// must not be empty", "user {} already exists"; Full "user-id namespace
// exhausted"; Other "CreateUser resolved to an unexpected catalog delta";
// then the publication's.
Result<UserEntry> issue_create_user(const Database& database, std::string username, std::string password_hash,
                                    std::optional<ScramVerifier> scram, const DurableWriteHook& hook = {});

// Replaces the user's hash: AlterUserPasswordWithScram when `scram` is given,
// else AlterUserPassword (which removes the verifiers). The user keeps its
// id, creation epoch, roles and administrator flag. NotFound "user {} not
// found" for a missing user.
Result<std::uint64_t> store_user_password(const Database& database, std::string username, std::string password_hash,
                                          std::optional<ScramVerifier> scram, const DurableWriteHook& hook = {});

}  // namespace rerazuder::core
