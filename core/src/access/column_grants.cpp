#include "core/src/access/column_grants.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/catalog/principal_refresh.h"
#include "core/src/catalog/table_entry.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// Whether `access` lets the principal read the column of that name.
bool grants_column(const ColumnAccess& access, std::string_view name) {
    return access.scope == ColumnAccess::Scope::EveryColumn ||
           std::find(access.columns.begin(), access.columns.end(), name) != access.columns.end();
}

Permission table_permission(std::string_view table, ColumnAccessKind command) {
    switch (command) {
        case ColumnAccessKind::Select: return Permission::select(std::string(table));
        case ColumnAccessKind::Insert: return Permission::insert(std::string(table));
        case ColumnAccessKind::Update: return Permission::update(std::string(table));
    }
    platform::invariant_failed("unknown column command");
}

Permission column_permission(std::string_view table, ColumnAccessKind command, std::string column) {
    std::vector<std::string> columns{std::move(column)};
    switch (command) {
        case ColumnAccessKind::Select: return Permission::select_columns(std::string(table), std::move(columns));
        case ColumnAccessKind::Insert: return Permission::insert_columns(std::string(table), std::move(columns));
        case ColumnAccessKind::Update: return Permission::update_columns(std::string(table), std::move(columns));
    }
    platform::invariant_failed("unknown column command");
}

Error table_not_found(std::string_view table) { return Error::not_found(fmt::format("table {} not found", table)); }

}  // namespace

Result<std::optional<Principal>> resolve_read_principal(const Database& database, const Catalog& catalog,
                                                        const std::optional<Principal>& explicit_principal,
                                                        bool refresh) {
    std::optional<Principal> candidate = explicit_principal ? explicit_principal : database.session_principal().get();
    if (!candidate) return std::optional<Principal>();
    if (candidate->user_id == 0 && !refresh) return candidate;
    const UserEntry* user = find_incarnation(catalog.users, *candidate);
    if (user == nullptr) return fail(Error::auth_required());
    return std::optional<Principal>(build_principal(*user, catalog.roles));
}

Result<void> check_column_grants(std::string_view table, const std::vector<ColumnDef>& columns,
                                 ColumnAccessKind command, const std::vector<std::uint16_t>& accessed,
                                 const Principal& principal) {
    const ColumnAccess access = column_access(principal, table, command);
    switch (access.scope) {
        case ColumnAccess::Scope::EveryColumn: return {};
        case ColumnAccess::Scope::None:
            return fail(Error::permission_denied(table_permission(table, command), principal.username));
        case ColumnAccess::Scope::Listed: break;
    }
    for (const std::uint16_t id : accessed) {
        const auto column =
            std::find_if(columns.begin(), columns.end(), [&](const ColumnDef& c) { return c.id == id; });
        if (column == columns.end()) continue;
        if (std::find(access.columns.begin(), access.columns.end(), column->name) == access.columns.end()) {
            return fail(
                Error::permission_denied(column_permission(table, command, column->name), principal.username));
        }
    }
    return {};
}

bool column_grants_waived(const Database& database, const std::optional<Principal>& explicit_principal) {
    return !explicit_principal && !database.auth_state()->require_auth();
}

Result<void> authorize_table_columns(const Database& database, std::string_view table, ColumnAccessKind command,
                                     const std::vector<std::uint16_t>& accessed,
                                     const std::optional<Principal>& explicit_principal) {
    if (column_grants_waived(database, explicit_principal)) return {};
    const std::optional<Principal> given =
        explicit_principal ? explicit_principal : database.session_principal().get();
    if (!given) return authorize(database, table_permission(table, command));
    Result<void> outcome;
    database.core().catalog().read([&](const Catalog& catalog) {
        auto principal = resolve_read_principal(database, catalog, given, false);
        if (!principal) {
            outcome = fail(std::move(principal.error()));
            return;
        }
        const CatalogEntry* entry = find_live_table(catalog.tables, table);
        if (entry == nullptr) {
            outcome = fail(table_not_found(table));
            return;
        }
        outcome = check_column_grants(table, entry->schema.columns, command, accessed, **principal);
    });
    return outcome;
}

Result<std::vector<std::uint16_t>> readable_column_ids(const Database& database, std::string_view table,
                                                       const std::optional<Principal>& explicit_principal) {
    // The granted columns are picked under the catalog read, so that no
    // column name is copied out of it.
    std::vector<std::uint16_t> ids;
    std::optional<Result<std::optional<Principal>>> resolved;
    bool found = false;
    bool refused = false;
    database.core().catalog().read([&](const Catalog& catalog) {
        const CatalogEntry* entry = find_live_table(catalog.tables, table);
        if (entry == nullptr) return;
        found = true;
        resolved = resolve_read_principal(database, catalog, explicit_principal, false);
        if (!*resolved) return;
        const std::optional<Principal>& principal = **resolved;
        ids.reserve(entry->schema.columns.size());
        if (!principal) {
            for (const ColumnDef& column : entry->schema.columns) ids.push_back(column.id);
            return;
        }
        const ColumnAccess access = column_access(*principal, table, ColumnAccessKind::Select);
        if (access.scope == ColumnAccess::Scope::None) {
            refused = true;
            return;
        }
        for (const ColumnDef& column : entry->schema.columns) {
            if (grants_column(access, column.name)) ids.push_back(column.id);
        }
    });
    if (!found) return fail(table_not_found(table));
    if (!*resolved) return fail(std::move(resolved->error()));
    const std::optional<Principal>& principal = **resolved;
    if (refused) return fail(Error::permission_denied(Permission::select(std::string(table)), principal->username));
    if (!principal) {
        if (auto allowed = authorize(database, Permission::select(std::string(table))); !allowed) {
            return fail(std::move(allowed.error()));
        }
    }
    return ids;
}

bool columns_plainly_readable(const Database& database, const Catalog& catalog, std::string_view table,
                              std::span<const std::uint16_t> columns, const std::optional<Principal>& principal) {
    const CatalogEntry* entry = find_live_table(catalog.tables, table);
    if (entry == nullptr) return false;
    const std::vector<ColumnDef>& schema = entry->schema.columns;
    const auto column_named = [&](std::uint16_t id) -> const ColumnDef* {
        const auto column = std::find_if(schema.begin(), schema.end(), [&](const ColumnDef& c) { return c.id == id; });
        return column == schema.end() ? nullptr : &*column;
    };
    if (!principal) {
        // readable_column_ids then asks the permission gate for select on the
        // table, which a catalog without authentication passes in the owner
        // process.
        if (catalog.require_auth || !database.core().check_owner_process()) return false;
        return std::all_of(columns.begin(), columns.end(), [&](std::uint16_t id) { return column_named(id); });
    }
    const ColumnAccess access = column_access(*principal, table, ColumnAccessKind::Select);
    if (access.scope == ColumnAccess::Scope::None) return false;
    return std::all_of(columns.begin(), columns.end(), [&](std::uint16_t id) {
        const ColumnDef* column = column_named(id);
        return column != nullptr && grants_column(access, column->name);
    });
}

}  // namespace rerazuder::core
