#pragma once

// What the modules that list the database's tables share: one row per live
// engine table and per external table, from one catalog snapshot, with a
// cancellation check per entry, in byte order of the names ("external"
// before "table" for a shared name); and a read-only table whose every scan
// builds its one batch afresh, so a listing is never stale.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database/catalog_access.h"
#include "query/src/modules/module.h"
#include "query/src/modules/scan_finish.h"

namespace rerazuder::query::external {

// An unsigned count as an Int64 cell, saturating instead of wrapping.
inline std::int64_t clamp_to_int64(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, kMax));
}

// `table_row(const core::CatalogEntry&)` and
// `external_row(const core::ExternalTableEntry&)` each give a
// QueryResult<Row>; Row has `name` and `type`.
template <class Row, class TableRow, class ExternalRow>
QueryResult<std::vector<Row>> catalog_listing_rows(const core::Database& database,
                                                   const core::CancellationScope& scope, TableRow&& table_row,
                                                   ExternalRow&& external_row) {
    const core::Catalog catalog = core::catalog_snapshot(database);
    std::vector<Row> rows;
    std::uint64_t live = 0;
    for (const core::CatalogEntry& entry : catalog.tables) {
        if (!entry.is_live()) continue;
        if (auto checked = scan_checkpoint(&scope, live++); !checked) return fail(std::move(checked.error()));
        QueryResult<Row> row = table_row(entry);
        if (!row) return fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    std::uint64_t external = 0;
    for (const core::ExternalTableEntry& entry : catalog.external_tables) {
        if (auto checked = scan_checkpoint(&scope, external++); !checked) return fail(std::move(checked.error()));
        QueryResult<Row> row = external_row(entry);
        if (!row) return fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return std::tie(a.name, a.type) < std::tie(b.name, b.type); });
    return rows;
}

class CatalogListingTable : public ExternalTable {
public:
    explicit CatalogListingTable(std::shared_ptr<core::Database> database) : database_(std::move(database)) {}

    QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request,
                                     const core::CancellationScope& scope) const final {
        return default_module_plan(request, scope);
    }

    QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request,
                                       const core::CancellationScope& scope) const final {
        if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
        auto batch = listing(*database_, scope);
        if (!batch) return fail(std::move(batch.error()));
        Batches batches{std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
        return finish_module_scan(schema(), std::move(batches), request.projection, request.limit, &scope);
    }

protected:
    // The listing's one batch, in schema() order, as the database is now.
    virtual QueryResult<arrow::RecordBatch> listing(const core::Database& database,
                                                    const core::CancellationScope& scope) const = 0;

private:
    std::shared_ptr<core::Database> database_;
};

}  // namespace rerazuder::query::external
