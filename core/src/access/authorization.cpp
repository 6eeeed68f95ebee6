#include "core/src/access/authorization.h"

#include <algorithm>

#include "core/src/catalog/principal_refresh.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// An administrator passes everything; anyone else needs a granted permission
// that covers the requirement.
Result<void> judge(const Principal& principal, const Permission& required) {
    if (principal.is_admin) return {};
    const bool covered = std::any_of(principal.permissions.begin(), principal.permissions.end(),
                                     [&](const Permission& granted) { return permission_covers(granted, required); });
    if (covered) return {};
    return fail(Error::permission_denied(required, principal.username));
}

// The refusals that hold for every principal: a handle used after a fork, and
// anything but plain select on a replica.
Result<void> check_process_and_replica(const DatabaseCore& core, const Permission& required) {
    if (auto owned = core.check_owner_process(); !owned) return owned;
    if (core.read_only_replica() && required.kind() != PermissionKind::Select) {
        return fail(Error::read_only_replica());
    }
    return {};
}

// A bound principal judged as its catalog user is now; an unbound one as given.
Result<void> judge_current(const DatabaseCatalog& catalog, const Principal& principal, const Permission& required) {
    if (principal.user_id == 0) return judge(principal, required);
    const std::optional<Principal> current = resolve_principal(catalog, principal);
    if (!current) return fail(Error::auth_required());
    return judge(*current, required);
}

Permission table_action_permission(std::string table, TableAction action) {
    switch (action) {
        case TableAction::Select: return Permission::select(std::move(table));
        case TableAction::Insert: return Permission::insert(std::move(table));
        case TableAction::Update: return Permission::update(std::move(table));
        case TableAction::Delete: return Permission::delete_rows(std::move(table));
    }
    platform::invariant_failed("unknown table action");
}

}  // namespace

Result<void> authorize(const Database& database, const Permission& required) {
    if (auto checked = check_process_and_replica(database.core(), required); !checked) return checked;
    if (database.session_principal().get()) {
        if (auto refreshed = refresh_session_principal(database); !refreshed) {
            if (refreshed.error().is(ErrorKind::InvalidCredentials)) return fail(Error::auth_required());
            return refreshed;
        }
    }
    // The catalog lock and the principal's are taken one after the other,
    // never together.
    if (!database.core().catalog().require_auth()) return {};
    const std::optional<Principal> principal = database.session_principal().get();
    if (!principal) return fail(Error::auth_required());
    return judge(*principal, required);
}

Result<void> authorize_on_table(const Database& database, std::string table, TableAction action) {
    return authorize(database, table_action_permission(std::move(table), action));
}

Result<void> authorize_principal(const Database& database, const std::optional<Principal>& principal,
                                 const Permission& required) {
    if (!principal) return authorize(database, required);
    if (auto checked = check_process_and_replica(database.core(), required); !checked) return checked;
    return judge_current(database.core().catalog(), *principal, required);
}

Result<void> recheck_principal(const DatabaseCore& core, const std::optional<Principal>& principal,
                               const Permission& required) {
    Result<void> outcome;
    core.catalog().read([&](const Catalog& catalog) {
        if (!catalog.require_auth) return;
        if (!principal) {
            outcome = fail(Error::auth_required());
            return;
        }
        if (principal->user_id == 0) {
            outcome = judge(*principal, required);
            return;
        }
        const UserEntry* user = find_incarnation(catalog.users, *principal);
        outcome = user == nullptr ? Result<void>(fail(Error::auth_required()))
                                  : judge(build_principal(*user, catalog.roles), required);
    });
    return outcome;
}

Result<void> refresh_session_principal(const Database& database) {
    const std::optional<Principal> cached = database.session_principal().get();
    if (!cached || cached->user_id == 0) return {};
    DatabaseCatalog& catalog = database.core().catalog();
    if (auto reloaded = reload_principal(database.core().root(), catalog, database.session_principal(),
                                         *database.auth_state(), catalog.published_security_version());
        !reloaded) {
        return reloaded;
    }
    ResolvedPrincipal resolved = resolve_principal_at_epoch(catalog, *cached);
    if (!resolved.principal) return fail(Error::invalid_credentials(cached->username));
    // Stored after the catalog lock is released: the principal's locks come
    // after it and are never held with it.
    if (database.session_principal().store(resolved.principal, resolved.db_epoch)) {
        database.auth_state()->set_principal(std::move(resolved.principal));
    }
    return {};
}

}  // namespace rerazuder::core
