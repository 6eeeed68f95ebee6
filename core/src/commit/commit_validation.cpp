#include "core/src/commit/commit_validation.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/access/column_grants.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/database/table_handle.h"
#include "core/src/security/row_security.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

namespace {

// What one table's writes ask permission for.
struct WriteAuthorization {
    std::vector<std::uint16_t> insert_columns;
    std::vector<std::uint16_t> update_columns;
    bool insert = false;
    bool update = false;
    bool remove = false;
    bool truncate = false;
};

void sort_unique(std::vector<std::uint16_t>& ids) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
}

std::map<std::uint64_t, WriteAuthorization> write_authorizations(std::span<const StagedWrite> writes) {
    std::map<std::uint64_t, WriteAuthorization> out;
    for (const StagedWrite& write : writes) {
        WriteAuthorization& auth = out[write.table_id];
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            auth.insert = true;
            for (const Cell& cell : insert->cells) auth.insert_columns.push_back(cell.column_id);
        } else if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            auth.update = true;
            auth.update_columns.insert(auth.update_columns.end(), update->changed_columns.begin(),
                                       update->changed_columns.end());
        } else if (std::holds_alternative<staged_op::Delete>(write.op)) {
            auth.remove = true;
        } else {
            auth.truncate = true;
        }
    }
    for (auto& [table_id, auth] : out) {
        sort_unique(auth.insert_columns);
        sort_unique(auth.update_columns);
    }
    return out;
}

// A written table as the catalog holds it, outside state Dropped.
struct WrittenTable {
    std::string name;
    std::vector<ColumnDef> columns;
    bool building = false;
};

// The row `row_id` of the table as it stood at the snapshot epoch.
Result<ColumnMap> row_at_snapshot(const DatabaseCore& core, std::uint64_t table_id, std::uint64_t row_id,
                                  std::uint64_t snapshot_epoch) {
    const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table id {} not mounted", table_id)));
    auto read_point = commit_timestamp_for_epoch(core, snapshot_epoch);
    if (!read_point) return fail(read_point.error());
    std::optional<RowVersion> version;
    {
        const TableLockGuard guard = lock_table(*handle);
        version = locate_row_versions(guard.table(), row_id, *read_point);
    }
    if (!version) return fail(Error::not_found(fmt::format("row {} not found", row_id)));
    return std::move(version->row.columns);
}

}  // namespace

Result<void> authorize_write_set(const Database& database, std::span<const StagedWrite> writes,
                                 const std::optional<Principal>& principal, const CancellationScope* cancel) {
    if (!principal) {
        if (database.auth_state()->require_auth()) return fail(Error::auth_required());
        return {};
    }
    const std::map<std::uint64_t, WriteAuthorization> tables = write_authorizations(writes);
    // Copied out so that no catalog lock is held while the checks below,
    // which read the catalog themselves, run.
    std::map<std::uint64_t, WrittenTable> found;
    database.core().catalog().read([&](const Catalog& catalog) {
        for (const auto& [table_id, auth] : tables) {
            const auto entry = std::ranges::find_if(catalog.tables, [&](const CatalogEntry& e) {
                return e.table_id == table_id && !e.is_dropped();
            });
            if (entry == catalog.tables.end()) continue;
            found.emplace(table_id, WrittenTable{entry->name, entry->schema.columns, entry->building() != nullptr});
        }
    });
    if (std::ranges::any_of(tables, [](const auto& item) { return item.second.truncate; })) {
        if (auto allowed = authorize_principal(database, principal, Permission::admin()); !allowed) return allowed;
    }
    std::size_t index = 0;
    for (const auto& [table_id, auth] : tables) {
        if (auto checked = check_cancellation_every_256(cancel, index++); !checked) return checked;
        const auto table = found.find(table_id);
        if (table == found.end()) {
            return fail(Error::not_found(fmt::format("live table {} not found during write validation", table_id)));
        }
        const WrittenTable& written = table->second;
        if (written.building) {
            if (auto allowed = authorize_principal(database, principal, Permission::ddl()); !allowed) return allowed;
            continue;
        }
        if (auth.insert) {
            auto allowed = check_column_grants(written.name, written.columns, ColumnAccessKind::Insert,
                                               auth.insert_columns, *principal);
            if (!allowed) return allowed;
        }
        if (auth.update) {
            auto allowed = check_column_grants(written.name, written.columns, ColumnAccessKind::Update,
                                               auth.update_columns, *principal);
            if (!allowed) return allowed;
        }
        if (auth.remove) {
            auto allowed = authorize_principal(database, principal, Permission::delete_rows(written.name));
            if (!allowed) return allowed;
        }
    }
    return {};
}

Result<void> check_write_row_security(const Database& database, std::span<const StagedWrite> writes,
                                      std::uint64_t snapshot_epoch, const std::optional<Principal>& principal,
                                      const CancellationScope* cancel) {
    if (auto checked = check_cancellation(cancel); !checked) return checked;
    SecurityCatalog security;
    // Live tables under row-level security, by id.
    std::map<std::uint64_t, std::string> guarded;
    database.core().catalog().read([&](const Catalog& catalog) {
        if (catalog.security.rls_tables.empty()) return;
        security = catalog.security;
        for (const CatalogEntry& entry : catalog.tables) {
            if (!entry.is_live() || guarded.contains(entry.table_id)) continue;
            if (std::ranges::find(security.rls_tables, entry.name) != security.rls_tables.end()) {
                guarded.emplace(entry.table_id, entry.name);
            }
        }
    });
    const bool touches_guarded =
        std::ranges::any_of(writes, [&](const StagedWrite& write) { return guarded.contains(write.table_id); });
    if (!touches_guarded) return {};
    if (!principal) return fail(Error::auth_required());
    if (principal->is_admin) return {};

    const DatabaseCore& core = database.core();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto checked = check_cancellation_every_256(cancel, i); !checked) return checked;
        const StagedWrite& write = writes[i];
        const auto table = guarded.find(write.table_id);
        if (table == guarded.end()) continue;
        const std::string& name = table->second;
        auto allowed = [&](PolicyCommand command, const ColumnMap& row, bool new_row) {
            return rls_row_allowed(security, name, command, row, *principal, new_row);
        };
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            if (!allowed(PolicyCommand::Insert, row_of_cells(insert->cells), true)) {
                return fail(Error::permission_denied(Permission::insert(name), principal->username));
            }
        } else if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
            auto old_row = row_at_snapshot(core, write.table_id, del->row_id, snapshot_epoch);
            if (!old_row) return fail(old_row.error());
            if (!allowed(PolicyCommand::Delete, *old_row, false)) {
                return fail(Error::permission_denied(Permission::delete_rows(name), principal->username));
            }
        } else if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            auto old_row = row_at_snapshot(core, write.table_id, update->row_id, snapshot_epoch);
            if (!old_row) return fail(old_row.error());
            if (!allowed(PolicyCommand::Update, *old_row, false) ||
                !allowed(PolicyCommand::Update, row_of_cells(update->cells), true)) {
                return fail(Error::permission_denied(Permission::update(name), principal->username));
            }
        } else {
            return fail(Error::permission_denied(Permission::delete_rows(name), principal->username));
        }
    }
    return {};
}

std::optional<TriggerGenerationDigest> trigger_generation_digest(const Catalog& catalog) {
    TriggerGenerationDigest digest;
    for (const TriggerEntry& entry : catalog.triggers) {
        if (entry.trigger.enabled) digest.triggers.push_back(entry.trigger);
    }
    if (digest.triggers.empty()) return std::nullopt;
    std::ranges::sort(digest.triggers, {}, &StoredTrigger::name);
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.is_live()) digest.live_tables.emplace_back(entry.name, entry.table_id, entry.schema.schema_id);
    }
    std::ranges::sort(digest.live_tables);
    digest.external_tables = catalog.external_tables;
    return digest;
}

Result<void> check_trigger_generation(const Catalog& current, const std::optional<TriggerGenerationDigest>& noted) {
    if (trigger_generation_digest(current) == noted) return {};
    return fail(Error::conflict("trigger or referenced table generation changed during transaction preparation"));
}

}  // namespace rerazuder::core
