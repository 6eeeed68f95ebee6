#include "core/src/catalog/principal_refresh.h"

#include <mutex>

#include "core/src/durable_file/reading.h"
#include "core/src/security/password_credentials.h"

namespace rerazuder::core {

const UserEntry* find_incarnation(const std::vector<UserEntry>& users, const Principal& principal) {
    for (const UserEntry& user : users) {
        if (user.id == principal.user_id && user.created_epoch == principal.created_epoch &&
            user.username == principal.username) {
            return &user;
        }
    }
    return nullptr;
}

namespace {

Error vanished() { return Error::not_found("catalog vanished during write"); }

Result<Catalog> read_catalog_file(const DurableDir& root, const DatabaseCatalog& database) {
    auto file = open_durable_file_for_read(root, kCatalogFileName);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return fail(vanished());
        return fail(Error::io(std::move(file.error())));
    }
    auto loaded = load_catalog(std::move(*file), database.key());
    if (!loaded) {
        return fail(std::move(loaded.error()).in_file({root.path + "/" + std::string(kCatalogFileName), std::nullopt}));
    }
    if (!*loaded) return fail(vanished());
    return std::move(**loaded);
}

}  // namespace

std::optional<Principal> PrincipalCache::get() const {
    std::shared_lock lock(lock_);
    return principal_;
}

bool PrincipalCache::store(std::optional<Principal> principal, uint64_t resolved_at_epoch) {
    std::unique_lock lock(lock_);
    if (resolved_at_epoch < resolved_at_epoch_) return false;
    principal_ = std::move(principal);
    resolved_at_epoch_ = resolved_at_epoch;
    return true;
}

std::optional<Principal> resolve_principal(const DatabaseCatalog& database, const Principal& principal) {
    return resolve_principal_at_epoch(database, principal).principal;
}

ResolvedPrincipal resolve_principal_at_epoch(const DatabaseCatalog& database, const Principal& principal) {
    ResolvedPrincipal out;
    database.read([&](const Catalog& catalog) {
        out.db_epoch = catalog.db_epoch;
        if (const UserEntry* user = find_incarnation(catalog.users, principal)) {
            out.principal = build_principal(*user, catalog.roles);
        }
    });
    return out;
}

Result<void> reload_principal(const DurableDir& root, DatabaseCatalog& database, PrincipalCache& cache,
                              AuthStateInner& auth, uint64_t published_version) {
    if (database.security_version() == published_version) return {};
    database.count_reload();
    auto decoded = read_catalog_file(root, database);
    if (!decoded) return fail(std::move(decoded.error()));
    // The catalog in memory may already be newer than the file read here (a
    // publisher installed it meanwhile): the principal is then resolved from
    // the newer one and nothing rolls back.
    const PrincipalSource source = database.install_unless_older(std::move(*decoded));
    const std::optional<Principal> cached = cache.get();
    std::optional<Principal> next = cached;
    if (source.require_auth && cached && cached->user_id != 0) {
        const UserEntry* user = find_incarnation(source.users, *cached);
        next = user != nullptr ? std::optional<Principal>(build_principal(*user, source.roles)) : std::nullopt;
    }
    auth.set_require_auth(source.require_auth);
    if (cache.store(next, source.db_epoch)) auth.set_principal(next);
    return {};
}

Result<void> lock_and_reload_principal(const DurableDir& root, DatabaseCatalog& database, PrincipalCache& cache,
                                       AuthStateInner& auth) {
    std::unique_lock publication(database.publication_lock());
    return reload_principal(root, database, cache, auth, database.published_security_version());
}

Result<std::optional<UserEntry>> verify_user(const DatabaseCatalog& database, std::string_view username,
                                             std::string_view password) {
    std::optional<UserEntry> user;
    database.read([&](const Catalog& catalog) {
        for (const UserEntry& entry : catalog.users) {
            if (entry.username == username) {
                user = entry;
                return;
            }
        }
    });
    // Checked after the catalog lock is released: deriving the hash takes long.
    return check_user_password(std::move(user), password);
}

}  // namespace rerazuder::core
