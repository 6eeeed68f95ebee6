#pragma once

// Materialized-view entries committed with a transaction (what an
// incremental refresh writes beside the view's rows). Each entry names the
// live table of the view; at most one entry a view counts, the last. The log
// carries every entry, refreshed at the commit epoch, as a SetMaterializedView
// record and then the whole catalog with them merged as one CatalogSnapshot;
// once the commit is durable the same merge is made on the catalog current
// then and published (CATALOG written, installed).
//
// A commit with entries holds the catalog-publication lock exclusively from
// its security re-check until the entries are installed, so no catalog
// change is published between the catalog it logs and the one it installs:
// neither a concurrent change nor the entries are lost, in memory or at the
// next open.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/database_catalog.h"
#include "core/src/catalog/materialized_view.h"
#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// An entry with the id of its view's live table when preparation found it.
struct ViewCommitEntry {
    std::uint64_t table_id = 0;
    MaterializedViewEntry entry;
};

// In list order (`cancel` checked before every 256th): InvalidArgument
// "materialized view name and query must not be empty" for an empty name or
// a query that is only white space; a later entry of a name replaces an
// earlier one. Then, under the catalog read lock, each name must be a live
// table (NotFound "materialized view table {} not found"). Sorted by table
// id.
Result<std::vector<ViewCommitEntry>> admit_view_entries(const DatabaseCatalog& catalog,
                                                        std::vector<MaterializedViewEntry> entries,
                                                        const CancellationScope* cancel);

// Under the sequencer: each view's live table still has the id noted; else
// Conflict "materialized view {} changed during transaction preparation".
Result<void> check_view_tables_unchanged(const Catalog& catalog, std::span<const ViewCommitEntry> views);

// Under the sequencer, nothing appended for no views: a SetMaterializedView
// record per entry (refreshed at `epoch`), then the CatalogSnapshot of the
// current catalog with the entries merged. The merged catalog's views are
// checked as the next open checks them (the Schema error of
// validate_table_references) and it must encode.
Result<void> append_view_entry_records(const DatabaseCatalog& catalog, std::span<const ViewCommitEntry> views,
                                       std::uint64_t epoch, std::vector<Op>& records);

// After the commit point: the merge on the catalog current now, then
// persist_catalog (CATALOG written, the catalog installed whatever the
// write gave). Returns the write's error.
Result<void> install_view_entries(const Database& database, std::span<const ViewCommitEntry> views,
                                  std::uint64_t epoch);

// The catalog-publication lock as a commit holds it: shared from the
// security re-check until the commit is durable, or, for a commit with view
// entries, exclusively until it has installed them.
class CommitPublicationHold {
public:
    CommitPublicationHold(CatalogPublicationMutex& lock, bool installs_catalog);
    CommitPublicationHold(const CommitPublicationHold&) = delete;
    CommitPublicationHold& operator=(const CommitPublicationHold&) = delete;

    // Once durable: a shared hold ends here, an exclusive one stays.
    void release_when_durable();
    // Once the catalog is installed.
    void release();

private:
    std::shared_lock<CatalogPublicationMutex> shared_;
    std::unique_lock<CatalogPublicationMutex> exclusive_;
};

}  // namespace rerazuder::core
