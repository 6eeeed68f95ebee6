#pragma once

// One engine table under its lock for the length of one engine step, and
// the index maintenance services the engine's conditioned reads load
// indexes with; for the kit operations that call the table engine
// directly.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/database_core.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/security/column_grants.h"
#include "core/include/security/security_catalog.h"
#include "core/include/catalog.h"
#include "core/include/reads/run_range_indexes.h"
#include "core/include/ddl/primary_key_rebuild.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit-core/include/schema/table.h"

namespace rerazuder::kit {

template <class Step>
auto with_engine_table(const core::Database& engine, std::string_view table, Step&& step)
    -> decltype(step(std::declval<core::TableLockGuard&>())) {
    auto handle = core::table_handle(engine, table);
    if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
    core::TableLockGuard guard = core::lock_table(*handle);
    return step(guard);
}

// Whether row policies or masks gate what a read of `table` shows; the
// engine's own scans and counts know nothing of them.
inline bool table_read_gated(const core::Database& engine, std::string_view table) {
    bool gated = false;
    engine.core().catalog().read([&](const core::Catalog& catalog) {
        const core::SecurityCatalog& security = catalog.security;
        gated = std::find(security.rls_tables.begin(), security.rls_tables.end(), table) != security.rls_tables.end() ||
                std::any_of(security.masks.begin(), security.masks.end(),
                            [&](const core::ColumnMask& mask) { return mask.table == table; });
    });
    return gated;
}

// The select grant a whole-table read of the kit table needs: every column.
inline KitResult<void> authorize_table_read(const core::Database& engine, const Table& table) {
    std::vector<uint16_t> ids;
    ids.reserve(table.columns.size());
    for (const Column& column : table.columns) ids.push_back(static_cast<uint16_t>(column.id));
    if (auto granted = core::authorize_table_columns(engine, table.name, core::ColumnAccessKind::Select, ids,
                                                     std::nullopt);
        !granted) {
        return kit_fail(kit_error_from_core_error(granted.error()));
    }
    return {};
}

// Whether the engine holds the kit table and each of its columns: a schema
// set without its migration names what the engine never made, and a row
// written there would only fail at commit. Refused naming what is missing.
inline KitResult<void> engine_holds_table(const core::Database& engine, const Table& table) {
    std::optional<std::string> missing;
    engine.core().catalog().read([&](const core::Catalog& catalog) {
        const core::CatalogEntry* entry = core::find_live_table(catalog.tables, table.name);
        if (entry == nullptr) {
            missing = "table " + table.name;
            return;
        }
        for (const Column& column : table.columns) {
            const bool held = std::any_of(entry->schema.columns.begin(), entry->schema.columns.end(),
                                          [&](const core::ColumnDef& def) { return def.id == column.id; });
            if (!held) {
                missing = "column " + column.name + " of table " + table.name;
                return;
            }
        }
    });
    if (!missing) return {};
    return kit_fail(KitError::with_message(
        KitErrorKind::Integrity, *missing + " is not in the database yet: a migration must create it"));
}

inline const core::TableIndexMaintenance& engine_index_maintenance(const core::DatabaseCore& core) {
    const auto& services = core.table_commit_services();
    if (services && services->indexes) return *services->indexes;
    return *core::primary_key_index_maintenance();
}

}  // namespace rerazuder::kit
