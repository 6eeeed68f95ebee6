#pragma once

// Setting a password and checking one at login. A new or changed password
// gets the Argon2id hash and a salted SCRAM verifier; the unsalted
// caching_sha2 verifier is never derived, so callers leave that field empty.
// The login check costs one Argon2id evaluation whatever the outcome, so its
// time does not tell whether a user name exists.

#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/src/security/scram_verifier.h"
#include "core/src/security/user_entry.h"

namespace rerazuder::core {

struct PasswordCredentials {
    std::string password_hash{};
    ScramVerifier scram_sha_256{};

    // Diagnostics only: "PasswordCredentials { password_hash: <redacted>, scram_sha_256: ScramVerifier { .. } }".
    std::string debug() const;
};

// hash_password, then scram_verifier_for_password; the first failure is
// returned (Other with its text) and nothing else is derived. Callers derive
// before taking any lock: each derivation is deliberately slow.
Result<PasswordCredentials> derive_password_credentials(std::string_view password);

// The login check over `user`, the first user whose username equals the
// given name byte for byte (none when there is none), copied out by the
// caller so that no lock is held during the hash. The user when the
// password matches its hash; none for a wrong password, for no such user,
// for a user without a password hash and for an empty password (never a
// credential, whatever path made the account), each after the same
// Argon2id work;
// Other "malformed hash: {reason}" when the stored hash is not a PHC string.
// The SCRAM and caching_sha2 verifiers play no part.
Result<std::optional<UserEntry>> check_user_password(std::optional<UserEntry> user, std::string_view password);

}  // namespace rerazuder::core
