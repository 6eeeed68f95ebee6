#pragma once

// A database user as the catalog keeps it: its id, name, password hash,
// authentication verifiers, granted roles, administrator flag and creation
// epoch. (id, username, created_epoch) identify one incarnation of a user.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/security/mysql_caching_sha2_verifier.h"
#include "core/src/security/scram_verifier.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct UserEntry {
    uint64_t id = 0;
    std::string username{};
    // PHC string of the Argon2id hash; empty when the user has no password
    // and so cannot log in.
    std::string password_hash{};
    std::optional<ScramVerifier> scram_sha_256{};
    // Read and kept when a stored user has one; never derived for a new or
    // changed password.
    std::optional<MysqlCachingSha2Verifier> mysql_caching_sha2{};
    std::vector<std::string> roles{};
    bool is_admin = false;
    uint64_t created_epoch = 0;

    friend bool operator==(const UserEntry&, const UserEntry&) = default;
};

// Shown with the hash and the verifiers' secrets as <redacted>. Written with
// keys in field order; "password_hash" is left out when empty and each
// verifier when absent.
const RecordForms<UserEntry>& record_forms(const UserEntry*);

// id, username and created_epoch required; the others default (empty hash,
// no verifiers, no roles, not an administrator); a null verifier is none.
// The array form needs all eight elements.
platform::json::ReadResult<UserEntry> read_user_entry(platform::json::Node node);

}  // namespace rerazuder::core
