#pragma once

// Keeping a handle's principal in step with the catalog: resolving a
// principal against the current catalog, reloading the catalog from its file
// when the security version moved, and the credential check.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "core/src/catalog/database_catalog.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/security/auth_state.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// A handle's cached principal with the db_epoch of the catalog it was
// resolved from, so that a slower reload never overwrites a newer one.
class PrincipalCache {
public:
    explicit PrincipalCache(std::optional<Principal> principal = std::nullopt) : principal_(std::move(principal)) {}

    std::optional<Principal> get() const;
    // Stores `principal` unless the cache holds one resolved from a newer
    // catalog; returns whether it was stored.
    bool store(std::optional<Principal> principal, uint64_t resolved_at_epoch);

private:
    mutable std::shared_mutex lock_;
    std::optional<Principal> principal_;
    uint64_t resolved_at_epoch_ = 0;
};

// The user with the principal's id, creation epoch and name (byte for byte),
// or nullptr when that incarnation is gone.
const UserEntry* find_incarnation(const std::vector<UserEntry>& users, const Principal& principal);

// The principal rebuilt from the user with the same id, creation epoch and
// name, or none when that incarnation is gone.
std::optional<Principal> resolve_principal(const DatabaseCatalog& database, const Principal& principal);

// resolve_principal with the db_epoch of the catalog it was resolved from,
// read under the same lock (what PrincipalCache::store orders by).
struct ResolvedPrincipal {
    std::optional<Principal> principal;
    uint64_t db_epoch = 0;
};
ResolvedPrincipal resolve_principal_at_epoch(const DatabaseCatalog& database, const Principal& principal);

// When the catalog's security version differs from `published_version`:
// reads CATALOG under the database root `root` (NotFound "catalog vanished
// during write" when it is missing or holds no catalog), installs it unless
// the catalog in memory is newer,
// and re-resolves the cached principal when authentication is required (a
// principal with user id 0 is never re-resolved). On failure nothing in
// memory changes. Takes no lock but the catalog lock, the principal cache
// and the AuthStateInner locks, one at a time.
Result<void> reload_principal(const DurableDir& root, DatabaseCatalog& database, PrincipalCache& cache,
                              AuthStateInner& auth, uint64_t published_version);

// reload_principal under the catalog-publication lock, exclusively, with the
// version published last.
Result<void> lock_and_reload_principal(const DurableDir& root, DatabaseCatalog& database, PrincipalCache& cache,
                                       AuthStateInner& auth);

// A copy of the user named `username` when `password` matches its hash; none
// for an unknown name, a user without a password or a wrong password. Other
// "malformed hash: ..." for a stored hash that is not a PHC string. The
// Argon2id work runs on copies, outside the catalog lock, and is done for
// unknown names too.
Result<std::optional<UserEntry>> verify_user(const DatabaseCatalog& database, std::string_view username,
                                             std::string_view password);

}  // namespace rerazuder::core
