#pragma once

// The integrity check of an open database: every live table's manifest, its
// epochs, the runs it lists (present, fully valid, row count as recorded) and
// the run files no manifest entry claims; the external-table state entries
// the catalog does not know; then the log. It only reads: it repairs, moves
// and rewrites nothing, changes no catalog and takes no epoch. Damage is a
// finding, never an error; only cancellation fails the check.
//
// Locks: the catalog-publication lock, shared, for the whole check (catalog
// changes wait until it ends), and the log mutex around the log check only.
// Runs are opened from their files, not through the mounted tables; each
// mounted table is locked only to share its state, whose ANN indexes report
// the vectors they left out (a warning each). A caller that holds the publication lock itself must not call it.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/database/database_core.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

inline constexpr std::string_view kFindingError = "error";
inline constexpr std::string_view kFindingWarning = "warning";

// The table id and name of findings that concern no table.
inline constexpr uint64_t kExternalStateFindingTableId = std::numeric_limits<uint64_t>::max() - 1;
inline constexpr uint64_t kWalFindingTableId = std::numeric_limits<uint64_t>::max();
inline constexpr std::string_view kWalFindingTableName = "<wal>";

struct IntegrityFinding {
    // The table's catalog name; an external-state entry's name; "<wal>".
    std::string table_name;
    // kFindingError or kFindingWarning.
    std::string severity;
    std::string message;
    uint64_t table_id = 0;

    bool operator==(const IntegrityFinding&) const = default;
};

// The findings in the order they were found, or DeadlineExceeded / Cancelled
// when `scope` fires (what was found is then discarded). The runs of an
// encrypted database are opened with its root key; manifests are read with
// the catalog's metadata key.
Result<std::vector<IntegrityFinding>> check_database(const DatabaseCore& core,
                                                     const CancellationScope* scope = nullptr);

// check_database for a caller that already holds the catalog-publication
// lock (shared or exclusive), so the catalog cannot change under the check.
Result<std::vector<IntegrityFinding>> check_database_held(const DatabaseCore& core,
                                                          const CancellationScope* scope = nullptr);

// The integrity check's look at ANN indexes: an index of a live table whose
// row maintenance left vectors out (a generated value not Ready or under
// another identity, a wrong length, a non-finite component) holds committed
// rows that never come back from a search, so its nonzero count is a warning
// finding; nothing is refused.

// The same walk reports each uuid column whose in-memory rows hold texts
// that spell no uuid (an error each): the flush writes them as null.
// Reads each table's state under its lock only long enough to share it;
// tables that are not mounted are passed over. Fails only when `scope`
// fires.
Result<std::vector<IntegrityFinding>> ann_omission_findings(const DatabaseCore& core, const Catalog& catalog,
                                                            const CancellationScope* scope);

}  // namespace rerazuder::core
