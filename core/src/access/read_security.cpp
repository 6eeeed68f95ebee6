#include "core/src/access/read_security.h"

#include <algorithm>
#include <utility>

#include "core/src/access/column_grants.h"
#include "core/src/database/table_lookup.h"
#include "core/src/execution/clock.h"
#include "core/src/security/column_masking.h"
#include "core/src/security/row_security.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

constexpr std::size_t kRlsChunkRows = 256;

bool table_is_listed(const SecurityCatalog& security, std::string_view table) {
    return std::find(security.rls_tables.begin(), security.rls_tables.end(), table) != security.rls_tables.end();
}

bool table_is_masked(const SecurityCatalog& security, std::string_view table) {
    return std::any_of(security.masks.begin(), security.masks.end(),
                       [&](const ColumnMask& mask) { return mask.table == table; });
}

// Copied together under one catalog read lock, so the policies judged are
// those of the catalog the principal was resolved from.
struct ReadSecurity {
    SecurityCatalog security;
    std::optional<Principal> principal;
};

Result<ReadSecurity> read_security_of(const Database& database, const std::optional<Principal>& explicit_principal) {
    Result<ReadSecurity> out;
    database.core().catalog().read([&](const Catalog& catalog) {
        auto principal = resolve_read_principal(database, catalog, explicit_principal, false);
        if (!principal) {
            out = fail(std::move(principal.error()));
            return;
        }
        out = ReadSecurity{catalog.security, std::move(*principal)};
    });
    return out;
}

// Nothing when the table's rows need no principal; AuthRequired when they
// need one and there is none.
Result<bool> needs_securing(const ReadSecurity& read, std::string_view table) {
    if (!table_is_listed(read.security, table) && !table_is_masked(read.security, table)) return false;
    if (!read.principal) return fail(Error::auth_required());
    return true;
}

Result<void> charge(const AiQueryBudget* budget, std::uint64_t units) {
    if (budget == nullptr) return {};
    if (auto live = scored_query_check(*budget); !live) return live;
    if (auto charged = charge_work_budget(*budget, units); !charged) return charged;
    return scored_query_check(*budget);
}

}  // namespace

Result<std::optional<std::shared_ptr<const RowIdBitmap>>> rls_visible_row_ids(
    DatabaseCore& core, std::string_view table_name, const TableEngine& table, const SnapshotStamp& at,
    const SecurityCatalog& security, std::uint64_t security_version, const std::optional<Principal>& principal,
    const AiQueryBudget* budget) {
    using Visible = std::optional<std::shared_ptr<const RowIdBitmap>>;
    if (!table_is_listed(security, table_name)) return Visible();
    if (!principal) return fail(Error::auth_required());
    const RlsCacheKey key{table.table_id(),   std::string(table_name), table.counters().write_count,
                          security_version, at,                      rls_principal_key(*principal)};
    RlsVisibilityCache& cache = core.rls_visibility_cache();
    if (std::shared_ptr<const RowIdBitmap> cached = cache.find(key)) return Visible(std::move(cached));

    if (budget != nullptr) {
        if (auto live = scored_query_check(*budget); !live) return fail(std::move(live.error()));
    }
    const CancellationScope* scope = budget != nullptr ? &budget->scope() : nullptr;
    auto rows = collect_visible_rows(table, at, unix_nanos_now(), scope);
    if (!rows) return fail(std::move(rows.error()));
    auto visible = std::make_shared<RowIdBitmap>();
    for (std::size_t start = 0; start < rows->size(); start += kRlsChunkRows) {
        const std::size_t end = std::min(rows->size(), start + kRlsChunkRows);
        if (auto charged = charge(budget, end - start); !charged) return fail(std::move(charged.error()));
        for (std::size_t i = start; i < end; ++i) {
            const Row& row = (*rows)[i];
            if (rls_row_allowed(security, table_name, PolicyCommand::Select, row.columns, *principal, false)) {
                visible->add(row.row_id.value);
            }
        }
    }
    std::shared_ptr<const RowIdBitmap> shared = std::move(visible);
    cache.insert(key, shared);
    return Visible(std::move(shared));
}

Result<std::vector<Row>> secure_result_rows(const Database& database, std::string_view table, std::vector<Row> rows,
                                            const std::optional<Principal>& explicit_principal,
                                            const AiQueryBudget* budget) {
    auto read = read_security_of(database, explicit_principal);
    if (!read) return fail(std::move(read.error()));
    auto needed = needs_securing(*read, table);
    if (!needed) return fail(std::move(needed.error()));
    if (!*needed) return rows;
    const Principal& principal = *read->principal;
    std::vector<Row> kept;
    for (Row& row : rows) {
        if (auto charged = charge(budget, 1); !charged) return fail(std::move(charged.error()));
        if (!rls_row_allowed(read->security, table, PolicyCommand::Select, row.columns, principal, false)) continue;
        apply_column_masks_to_cells(read->security, table, row.columns, principal);
        kept.push_back(std::move(row));
    }
    return kept;
}

Result<void> apply_read_masks(const Database& database, std::string_view table, std::span<Row> rows,
                              const std::optional<Principal>& explicit_principal) {
    auto read = read_security_of(database, explicit_principal);
    if (!read) return fail(std::move(read.error()));
    auto needed = needs_securing(*read, table);
    if (!needed) return fail(std::move(needed.error()));
    if (!*needed) return {};
    for (Row& row : rows) apply_column_masks_to_cells(read->security, table, row.columns, *read->principal);
    return {};
}

Result<std::vector<Row>> read_secure_rows(const Database& database, std::string_view table,
                                          const std::vector<std::uint16_t>& columns,
                                          const std::optional<Principal>& explicit_principal, ReadTarget target,
                                          const AiQueryBudget* budget) {
    if (auto granted = authorize_table_columns(database, table, ColumnAccessKind::Select, columns, explicit_principal);
        !granted) {
        return fail(std::move(granted.error()));
    }
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    auto cursor = open_snapshot_cursor(database.core(), *handle, budget, target);
    if (!cursor) return fail(std::move(cursor.error()));
    auto rows = cursor->rows(budget != nullptr ? &budget->scope() : nullptr);
    if (!rows) return fail(std::move(rows.error()));
    auto secured = secure_result_rows(database, table, std::move(*rows), explicit_principal, budget);
    if (!secured) return fail(std::move(secured.error()));
    // Cells outside the granted projection never leave, whatever the policies
    // needed to judge the row.
    for (Row& row : *secured) {
        for (auto it = row.columns.begin(); it != row.columns.end();) {
            const bool wanted = std::find(columns.begin(), columns.end(), it->first) != columns.end();
            it = wanted ? std::next(it) : row.columns.erase(it);
        }
    }
    return secured;
}

}  // namespace rerazuder::core
