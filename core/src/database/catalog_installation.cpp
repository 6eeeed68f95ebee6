#include "core/src/database/catalog_installation.h"

#include <optional>
#include <utility>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/principal_refresh.h"

namespace rerazuder::core {

namespace {

// The session's principal as the new catalog has it: rebuilt from the same
// user incarnation, or none when it is gone. An unbound principal (user id
// 0) and a catalog without authentication leave it as it is.
void refresh_session_principal_from(const Database& database) {
    DatabaseCatalog& catalog = database.core().catalog();
    const bool require_auth = catalog.require_auth();
    database.auth_state()->set_require_auth(require_auth);
    const std::optional<Principal> cached = database.session_principal().get();
    if (!require_auth || !cached || cached->user_id == 0) return;
    ResolvedPrincipal resolved = resolve_principal_at_epoch(catalog, *cached);
    if (database.session_principal().store(resolved.principal, resolved.db_epoch)) {
        database.auth_state()->set_principal(std::move(resolved.principal));
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> catalog_snapshot_bytes(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    if (!text) return fail(std::move(text.error()));
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

Result<void> persist_catalog(const Database& database, Catalog catalog) {
    DatabaseCatalog& published = database.core().catalog();
    Result<void> saved = save_catalog_in_root(database.core().root(), catalog, published.key());
    const std::uint64_t security_version = catalog.security_version;
    published.install(std::move(catalog));
    published.set_published_security_version(security_version);
    refresh_session_principal_from(database);
    return saved;
}

}  // namespace rerazuder::core
