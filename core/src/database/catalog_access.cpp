/*
 * Gives callers copies of catalog data and carries a changed catalog the other way, into its file
 * and the running database. Most reads go through `copied`, which runs a small lambda under the
 * read lock and returns its result by value. Persisting writes the file first, then installs the
 * catalog in memory, publishes its security version and refreshes the session principal, in that
 * order. Trigger settings are read and set beside the catalog, in the core's own settings object.
 */
#include "core/src/database/catalog_access.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/principal_refresh.h"

namespace rerazuder::core {

namespace {

// Runs `copy` under the catalog's read lock and returns what it copied.
template <typename Copy>
auto copied(const Database& database, Copy copy) {
    // The lambda's return type decides what is copied. It has to be default constructible, because
    // the value is created before the lock is taken and assigned inside it.
    decltype(copy(std::declval<const Catalog&>())) out{};
    database.core().catalog().read([&](const Catalog& catalog) { out = copy(catalog); });
    return out;
}

}  // namespace

std::vector<std::string> catalog_entry_names(const Database& database) {
    return copied(database, [](const Catalog& catalog) {
        std::vector<std::string> names;
        for (const CatalogEntry& entry : catalog.tables) {
            if (entry.is_live()) names.push_back(entry.name);
        }
        return names;
    });
}

std::vector<ExternalTableEntry> external_tables(const Database& database) {
    return copied(database, [](const Catalog& catalog) { return catalog.external_tables; });
}

std::optional<ExternalTableEntry> external_table_by_name(const Database& database, std::string_view name) {
    return copied(database, [&](const Catalog& catalog) -> std::optional<ExternalTableEntry> {
        // The name is compared inside the lock, so just the matching entry is copied rather than
        // the whole list.
        for (const ExternalTableEntry& entry : catalog.external_tables) {
            if (external_table_name(entry) == name) return entry;
        }
        return std::nullopt;
    });
}

Catalog catalog_snapshot(const Database& database) { return database.core().catalog().snapshot(); }

SecurityCatalog security_catalog(const Database& database) {
    return copied(database, [](const Catalog& catalog) { return catalog.security; });
}

VersionedSecurityCatalog versioned_security_catalog(const Database& database) {
    return copied(database, [](const Catalog& catalog) {
        // Two separate reads could fall on either side of an install and pair one catalog's
        // content with another's version; a single read cannot.
        return VersionedSecurityCatalog{.security = catalog.security, .version = catalog.security_version};
    });
}

std::optional<MaterializedViewEntry> materialized_view_by_name(const Database& database, std::string_view name) {
    return copied(database, [&](const Catalog& catalog) -> std::optional<MaterializedViewEntry> {
        // The pointer leads into the live catalog and is good only under the lock, so the view is
        // copied out before the lambda returns.
        const MaterializedViewEntry* view = find_materialized_view(catalog, name);
        if (view == nullptr) return std::nullopt;
        return *view;
    });
}

std::optional<StoredTrigger> trigger_by_name(const Database& database, std::string_view name) {
    return copied(database, [&](const Catalog& catalog) -> std::optional<StoredTrigger> {
        // The position is an index into this catalog's trigger list. It is used within the same
        // read, since a catalog installed later may order its triggers differently.
        const std::optional<std::size_t> position = trigger_position(catalog, name);
        if (!position) return std::nullopt;
        return catalog.triggers[*position].trigger;
    });
}

bool require_auth(const Database& database) { return database.core().catalog().require_auth(); }

std::vector<RoleEntry> roles(const Database& database) {
    return copied(database, [](const Catalog& catalog) { return catalog.roles; });
}

std::vector<UserEntry> users(const Database& database) {
    return copied(database, [](const Catalog& catalog) { return catalog.users; });
}

std::vector<StoredTrigger> triggers(const Database& database) {
    return copied(database, [](const Catalog& catalog) {
        std::vector<StoredTrigger> out;
        out.reserve(catalog.triggers.size());
        for (const TriggerEntry& entry : catalog.triggers) out.push_back(entry.trigger);
        return out;
    });
}

Result<std::optional<std::int64_t>> persistent_pragma(const Database& database, std::string_view name) {
    std::optional<std::optional<std::int64_t>> stored;
    database.core().catalog().read([&](const Catalog& catalog) {
        if (const auto* field = persistent_pragma_field(catalog, name)) stored = *field;
    });
    if (!stored) return fail(Error::invalid_argument(fmt::format("unsupported persistent SQL pragma {}", name)));
    return *stored;
}

// Comes from the core's trigger settings, not from a catalog copy, so persist_catalog does not
// carry these values.
TriggerConfig trigger_config(const Database& database) { return database.core().trigger_settings().config(); }

void set_recursive_triggers(const Database& database, bool recursive) {
    database.core().trigger_settings().set_recursive_triggers(recursive);
}

Result<void> set_trigger_config(const Database& database, const TriggerConfig& config) {
    // Checked before anything is stored, so the settings never take a zero depth by this path.
    if (config.max_depth == 0) return fail(Error::invalid_argument("trigger max_depth must be greater than 0"));
    database.core().trigger_settings().set_config(config);
    return {};
}

namespace {

// The session's principal as the new catalog has it: rebuilt from the same
// user incarnation, or none when it is gone. An unbound principal (user id
// 0) and a catalog without authentication leave it as it is.
void refresh_session_principal_from(const Database& database) {
    DatabaseCatalog& catalog = database.core().catalog();
    const bool require_auth = catalog.require_auth();
    // Done before the early return below, so that a change of the authentication requirement
    // reaches the session state even when there is no principal to refresh.
    database.auth_state()->set_require_auth(require_auth);
    const std::optional<Principal> cached = database.session_principal().get();
    if (!require_auth || !cached || cached->user_id == 0) return;
    ResolvedPrincipal resolved = resolve_principal_at_epoch(catalog, *cached);
    // The resolved principal is offered together with the epoch it was resolved at, and the
    // session's auth state changes only if the store takes it. The move comes last because `store`
    // still needs the value.
    if (database.session_principal().store(resolved.principal, resolved.db_epoch)) {
        database.auth_state()->set_principal(std::move(resolved.principal));
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> catalog_snapshot_bytes(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    // Encoding can fail, and that error is passed on. Otherwise the envelope text is copied byte
    // for byte, with nothing added.
    if (!text) return fail(std::move(text.error()));
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

namespace {

// `saved` is the outcome of a file write that has already happened. It is carried through and
// returned unexamined, so an error from here does not mean that the old catalog is still current.
Result<void> install_saved(const Database& database, Catalog catalog, Result<void> saved) {
    DatabaseCatalog& published = database.core().catalog();
    // Read out first, because the next step moves `catalog` away.
    const std::uint64_t security_version = catalog.security_version;
    published.install(std::move(catalog));
    published.set_published_security_version(security_version);
    // Must follow the install: the refresh resolves the principal against the database's current
    // catalog, which until then is the previous one.
    refresh_session_principal_from(database);
    return saved;
}

}  // namespace

Result<void> persist_catalog(const Database& database, Catalog catalog) {
    // The file is written while `catalog` is still intact; the move into install_saved comes
    // afterwards.
    Result<void> saved = save_catalog_in_root(database.core().root(), catalog, database.core().catalog().key());
    return install_saved(database, std::move(catalog), std::move(saved));
}

Result<void> persist_catalog(const Database& database, Catalog catalog, std::span<const std::uint8_t> envelope) {
    // Uses the bytes already encoded for the commit, so the catalog is not encoded a second time.
    // The two arguments must describe the same catalog, since one goes to the file and the other
    // into memory, and nothing here compares them.
    Result<void> saved =
        save_catalog_envelope_in_root(database.core().root(), envelope, database.core().catalog().key());
    return install_saved(database, std::move(catalog), std::move(saved));
}

Error as_trigger_validation_error(Error error) {
    // Only the text is carried over, so a caller can no longer tell from the kind whether, say, a
    // missing table or a conflict was behind the failure.
    switch (error.kind()) {
        case ErrorKind::NotFound:
        case ErrorKind::InvalidArgument:
        case ErrorKind::Conflict: return Error::trigger_validation(error.text());
        default: return error;
    }
}

Error security_version_exhausted() { return Error::conflict("security catalog version space is exhausted"); }

}  // namespace rerazuder::core
